// window.vorlane: the program in this page, run as on a terminal.
//
//   vorlane.ready      true once the module is compiled
//   vorlane.loaded     a promise that settles then
//   vorlane.run({files, args}) -> Promise<{status, stdout, stderr, files}>
//
// `files` maps names (relative, with "/" between folders) to Uint8Array or
// to strings, written as UTF-8, before the run. `args` is the command line
// after the program's name. The answer holds the exit status, standard
// output and standard error as the bytes a pipe gets (the program's texts in
// code page 866, the diagnostic line in English), and every file of the
// working folder after the run, as Uint8Array. Each run has an instance of
// its own, with fresh memory and a fresh file system; only the compiled
// code is shared.
(function () {
  'use strict';
  const script = document.currentScript;
  const base = script ? script.src : location.href;
  const home = '/work';
  const api = {ready: false, error: null};
  let compiled = null;

  // A page opened from a file cannot fetch; where the browser lets it read
  // files beside it, XMLHttpRequest can.
  function readFile(url) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open('GET', url);
      request.responseType = 'arraybuffer';
      request.onload = () => request.response && request.response.byteLength
          ? resolve(request.response) : reject(new Error('cannot read ' + url));
      request.onerror = () => reject(new Error('cannot read ' + url));
      request.send();
    });
  }

  async function compile() {
    const url = new URL('vorlane.wasm', base).href;
    let bytes;
    if (url.startsWith('file:')) {
      bytes = await readFile(url);
    } else {
      const response = await fetch(url);
      if (!response.ok) throw new Error('cannot load ' + url + ': ' + response.status);
      bytes = await response.arrayBuffer();
    }
    compiled = await WebAssembly.compile(bytes);
  }

  function makeFolders(FS, name) {
    const parts = name.split('/');
    let path = home;
    for (let i = 0; i + 1 < parts.length; ++i) {
      path += '/' + parts[i];
      if (!FS.analyzePath(path).exists) FS.mkdir(path);
    }
  }

  function collect(FS, folder, prefix, into) {
    for (const entry of FS.readdir(folder)) {
      if (entry === '.' || entry === '..') continue;
      const path = folder + '/' + entry;
      const mode = FS.stat(path).mode;
      if (FS.isDir(mode))
        collect(FS, path, prefix + entry + '/', into);
      else if (FS.isFile(mode))
        into[prefix + entry] = FS.readFile(path);
    }
    return into;
  }

  function checkName(name) {
    if (typeof name !== 'string' || name === '' || name.startsWith('/') ||
        name.split('/').some(p => p === '' || p === '.' || p === '..'))
      throw new Error('not a relative file name: ' + JSON.stringify(name));
  }

  async function run(request) {
    const files = (request && request.files) || {};
    const args = ((request && request.args) || []).map(String);
    await api.loaded;
    const stdout = [], stderr = [];
    let exited = null;
    const module = await createVorlane({
      noInitialRun: true,
      // The runtime ends with main; the answer is taken after it.
      quit: (status, thrown) => {
        exited = status;
        throw thrown;
      },
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(compiled, imports).then(instance => receive(instance));
        return {};
      },
      // Standard input is empty; standard output and error are byte
      // streams, not a terminal, so the texts come as code page 866.
      preRun: [m => m.FS.init(() => null, b => stdout.push(b & 255), b => stderr.push(b & 255))],
      print: () => {},
      printErr: () => {},
    });
    const FS = module.FS;
    FS.mkdir(home);
    FS.chdir(home);
    for (const name of Object.keys(files)) {
      checkName(name);
      makeFolders(FS, name);
      const data = files[name];
      FS.writeFile(home + '/' + name, typeof data === 'string' ? data : new Uint8Array(data));
    }
    let status = module.callMain(args);
    if (exited !== null) status = exited;
    return {
      status: status,
      stdout: Uint8Array.from(stdout),
      stderr: Uint8Array.from(stderr),
      files: collect(FS, home, '', {}),
    };
  }

  // Code page 866 as the program prints it, and UTF-8 for the rest.
  function decode(bytes, encoding) {
    return new TextDecoder(encoding || 'utf-8').decode(bytes);
  }

  api.run = run;
  api.decode = decode;
  api.loaded = compile().then(
      () => {
        api.ready = true;
      },
      error => {
        api.error = String(error && error.message || error);
        throw error;
      });
  api.loaded.catch(() => {});
  window.vorlane = api;
})();
