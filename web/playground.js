// The playground page: files in tabs, the options as controls, and every
// edit run through window.vorlane.run, the same program as on a terminal.
(function () {
  'use strict';
  const $ = id => document.getElementById(id);
  const outputName = 'out.htm';
  const language = window.vorlaneLanguage || {commands: [], comment: '*', quotes: []};

  const examples = [
    {
      title: 'A site of parts and variables',
      files: [
        ['page.htm',
         '<#define TITLE "Home">\n<#import "parts/head.htm">\n<h1><#value TITLE></h1>\n' +
             '<p>Every page imports the same head and foot;\n   the head takes the title from a variable.</p>\n' +
             '<#ifdef DRAFT>\n<p class="draft">Draft: not published yet.</p>\n<#endif>\n' +
             '<#import "parts/foot.htm">\n'],
        ['parts/head.htm',
         '<#ifndef SITE><#define SITE "My site"><#endif>\n<!DOCTYPE html>\n<html lang="en">\n' +
             '<head><meta charset="utf-8"><title><#value TITLE> - <#value SITE></title></head>\n<body>\n'],
        ['parts/foot.htm', '<footer><p>Made by <b>Vorlane</b>.</p></footer>\n</body></html>\n'],
      ],
      options: {defineName: 'DRAFT', defineValue: '1'},
    },
    {
      title: 'The first page of the README',
      files: [
        ['index.htm',
         '<#define TITLE "Home">\n<#import "parts/head.htm">\n<h1>Welcome</h1>\n<#ifdef DRAFT>\n' +
             '<p class="draft">Draft: not published yet.</p>\n<#endif>\n' +
             '<#* "Programs cannot run in the browser: build/date.txt is a file here.">\n' +
             '<p>Built on <#insert "build/date.txt">by Vorlane.</p>\n</body></html>\n'],
        ['parts/head.htm',
         '<!DOCTYPE html>\n<html lang="en">\n' +
             '<head><meta charset="utf-8"><title><#value TITLE> - My site</title></head>\n<body>\n'],
        ['build/date.txt', '2026-12-31\n'],
      ],
      options: {fold: true},
    },
    {
      title: 'The cleaner modes side by side',
      files: [
        ['page.htm',
         '<p>\n  <b>bold</b> <i>italic</i>\n</p>\n<p><a href="#1">the first</a>\n<a href="#2">or the second link</a></p>\n' +
             '<pre>  kept   as\n    it is</pre>\n<textarea rows="3">  indented line\n    deeper still</textarea>\n' +
             '<!--  a comment   stays  -->\n'],
      ],
      options: {compare: true},
    },
    {
      title: 'An error, and where it is',
      files: [
        ['page.htm', '<#import "parts/nav.htm">\n<h1>News</h1>\n'],
        ['parts/nav.htm', '<nav>\n  <a href="index.html">Home</a> | <#value SECTION>\n</nav>\n'],
      ],
      options: {},
    },
  ];

  const state = {files: [], active: 0, runs: 0, pending: 0, ticket: 0, messagesKnown: null};
  const controls = {
    fold: $('opt-fold'),
    noclean: $('opt-noclean'),
    defineName: $('opt-define-name'),
    defineValue: $('opt-define-value'),
    maxout: $('opt-maxout'),
    messages: $('opt-messages'),
    more: $('opt-more'),
    compare: $('compare'),
  };
  const editor = $('editor');
  const highlight = $('highlight');

  // ---- the command line ----

  // Words as a terminal splits them: blanks separate, double quotes group.
  function splitWords(line) {
    const words = [];
    let word = null, quoted = false;
    for (const c of line) {
      if (c === '"') {
        quoted = !quoted;
        word = word || '';
      } else if (!quoted && /\s/.test(c)) {
        if (word !== null) words.push(word);
        word = null;
      } else {
        word = (word || '') + c;
      }
    }
    if (word !== null) words.push(word);
    return words;
  }

  function optionArgs(without) {
    const args = [];
    if (controls.fold.checked && without !== 'cleaner') args.push('-fold');
    if (controls.noclean.checked && without !== 'cleaner') args.push('-noclean');
    const name = controls.defineName.value.trim();
    if (name) args.push('-define', name, controls.defineValue.value);
    const maxout = controls.maxout.value.trim();
    if (maxout) args.push('-maxout', maxout);
    return args.concat(splitWords(controls.more.value));
  }

  function baseArgs() {
    return [state.files.length ? state.files[0].name : 'page.htm', outputName];
  }

  function quoteWord(w) {
    return w === '' || /[\s"'\\$`;&|<>()*?#]/.test(w) ? "'" + w.replace(/'/g, "'\\''") + "'" : w;
  }

  function wantsEnglish() {
    return controls.messages.value === 'en' && state.messagesKnown !== false;
  }

  function showCommand() {
    const args = baseArgs().concat(optionArgs());
    if (wantsEnglish()) args.push('-messages', 'en');
    $('command').textContent = '$ vorlane ' + args.map(quoteWord).join(' ');
  }

  // ---- running ----

  function filesObject() {
    const files = {};
    for (const f of state.files) files[f.name] = f.text;
    return files;
  }

  function isCommandLineError(result) {
    return result.status === 1 && /^vorlane: error 18: /.test(vorlane.decode(result.stderr));
  }

  // One run of the page's command line; with English asked for, "-messages
  // en" goes along, and a program that rejects it runs again without it.
  async function runPage(files, args) {
    if (!wantsEnglish()) return {result: await vorlane.run({files, args}), note: ''};
    const result = await vorlane.run({files, args: args.concat(['-messages', 'en'])});
    if (!isCommandLineError(result)) {
      state.messagesKnown = true;
      return {result, note: ''};
    }
    const plain = await vorlane.run({files, args});
    if (isCommandLineError(plain)) return {result: plain, note: ''};
    state.messagesKnown = false;
    return {result: plain, note: 'This build has no -messages option: the messages are in Russian.'};
  }

  let timer = 0;
  function scheduleRun() {
    clearTimeout(timer);
    state.scheduled = true;
    timer = setTimeout(runNow, 250);
  }

  async function runNow() {
    clearTimeout(timer);
    state.scheduled = false;
    if (!vorlane.ready) return;
    const ticket = ++state.ticket;
    state.pending++;
    $('state').textContent = 'running…';
    showCommand();
    try {
      const files = filesObject();
      const started = performance.now();
      const {result, note} = await runPage(files, baseArgs().concat(optionArgs()));
      const took = performance.now() - started;
      let modes = null;
      if (controls.compare.checked) {
        const rest = optionArgs('cleaner');
        modes = [];
        for (const [title, extra] of [['default', []], ['-fold', ['-fold']], ['-noclean', ['-noclean']]])
          modes.push([title, await vorlane.run({files, args: baseArgs().concat(extra, rest)})]);
      }
      if (ticket === state.ticket) show(result, took, note, modes);
    } catch (error) {
      if (ticket === state.ticket) {
        $('state').textContent = 'the run failed: ' + (error && error.message || error);
        $('state').classList.add('failed');
      }
    } finally {
      state.pending--;
      if (ticket === state.ticket) {
        state.runs++;
        document.body.dataset.runs = String(state.runs);
      }
    }
  }

  // ---- showing a result ----

  function show(result, took, note, modes) {
    const out = result.files[outputName];
    const text = out ? vorlane.decode(out) : '';
    $('output').value = out ? text : '(no output file)';
    $('frame').srcdoc = text;
    const stdout = vorlane.decode(result.stdout, 'ibm866');
    $('messages').textContent = stdout || '(no messages)';
    $('messages').classList.toggle('empty', !stdout);
    showDiagnostic(vorlane.decode(result.stderr));
    showExtra(result.files, note);
    showModes(modes);
    $('state').classList.toggle('failed', result.status !== 0);
    $('state').textContent = 'exit status ' + result.status + ' · ' + took.toFixed(1) + ' ms';
    window.playground.last = result;
  }

  const diagnosticLine = /^(.+?):(\d+)(?::(\d+))?: error (\d+): /;

  function showDiagnostic(text) {
    const box = $('diagnostic');
    box.textContent = '';
    for (const line of text.split('\n')) {
      if (!line) continue;
      const m = diagnosticLine.exec(line);
      const file = m && state.files.findIndex(f => f.name === m[1]);
      if (m && file >= 0) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = line;
        button.title = 'Go to ' + m[1] + ', line ' + m[2] + (m[3] ? ', column ' + m[3] : '');
        button.addEventListener('click', () => goTo(file, Number(m[2]), Number(m[3] || 0)));
        box.appendChild(button);
      } else {
        const p = document.createElement('div');
        p.className = 'plain';
        p.textContent = line;
        box.appendChild(p);
      }
    }
  }

  function showExtra(files, note) {
    const box = $('extra');
    box.textContent = '';
    if (note) {
      const p = document.createElement('p');
      p.className = 'note';
      p.textContent = note;
      box.appendChild(p);
    }
    const inputs = new Set(state.files.map(f => f.name));
    for (const name of Object.keys(files).sort()) {
      if (name === outputName || inputs.has(name)) continue;
      const h = document.createElement('h2');
      h.textContent = name;
      const pre = document.createElement('pre');
      pre.textContent = vorlane.decode(files[name]);
      box.append(h, pre);
    }
  }

  function showModes(modes) {
    const box = $('modes');
    box.hidden = !modes;
    box.textContent = '';
    if (!modes) return;
    for (const [title, result] of modes) {
      const figure = document.createElement('figure');
      const caption = document.createElement('figcaption');
      caption.textContent = title;
      const pre = document.createElement('pre');
      const out = result.files[outputName];
      const text = out ? vorlane.decode(out) : '';
      pre.textContent = out ? text : '(no output file)';
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', '');
      frame.title = title + ' as a browser shows it';
      frame.srcdoc = text;
      figure.append(caption, pre, frame);
      box.appendChild(figure);
    }
  }

  // The cursor at a line and a column counted in bytes from 1, as the
  // diagnostic line counts them.
  function offsetOf(text, line, column) {
    let at = 0;
    for (let l = 1; l < line; ++l) {
      const next = text.indexOf('\n', at);
      if (next < 0) return text.length;
      at = next + 1;
    }
    const encoder = new TextEncoder();
    let bytes = 1;
    while (bytes < column && at < text.length && text[at] !== '\n') {
      const c = text.codePointAt(at);
      const s = String.fromCodePoint(c);
      bytes += encoder.encode(s).length;
      at += s.length;
    }
    return at;
  }

  function goTo(file, line, column) {
    selectFile(file);
    const at = offsetOf(state.files[file].text, line, column);
    editor.focus();
    editor.setSelectionRange(at, at);
    const lineHeight = parseFloat(getComputedStyle(editor).lineHeight) || 20;
    const top = (line - 1) * lineHeight;
    if (top < editor.scrollTop || top > editor.scrollTop + editor.clientHeight - lineHeight)
      editor.scrollTop = Math.max(0, top - editor.clientHeight / 3);
    syncScroll();
  }

  // ---- the editor and its highlighting ----

  function escapeHtml(s) {
    return s.replace(/[&<>]/g, c => ({'&': '&amp;', '<': '&lt;', '>': '&gt;'})[c]);
  }

  function span(cls, s) {
    return '<span class="' + cls + '">' + escapeHtml(s) + '</span>';
  }

  const closers = new Map(language.quotes.map(q => [q.open, q.close]));
  const commands = new Set(language.commands);

  // Text, and special tags from "<#" to the '>' outside a literal.
  function highlighted(text) {
    let html = '', at = 0;
    for (;;) {
      const start = text.indexOf('<#', at);
      if (start < 0) break;
      html += escapeHtml(text.slice(at, start));
      let i = start + 2;
      let word = '';
      while (i < text.length && !/[\s>]/.test(text[i]) && !closers.has(text[i])) word += text[i++];
      const parts = [];
      let end = -1;
      let plain = '';
      while (i < text.length) {
        const c = text[i];
        if (c === '>') {
          end = i;
          break;
        }
        if (closers.has(c)) {
          const close = text.indexOf(closers.get(c), i + 1);
          const stop = close < 0 ? text.length : close + 1;
          parts.push(['', plain], ['hl-literal', text.slice(i, stop)]);
          plain = '';
          i = stop;
          continue;
        }
        plain += c;
        ++i;
      }
      parts.push(['', plain]);
      const stop = end < 0 ? text.length : end + 1;
      if (word === language.comment) {
        html += span('hl-comment', text.slice(start, stop));
      } else {
        html += span('hl-tag', '<#') + span(commands.has(word) ? 'hl-word' : 'hl-unknown', word);
        for (const [cls, s] of parts) html += cls ? span(cls, s) : escapeHtml(s);
        if (end >= 0) html += span('hl-tag', '>');
      }
      at = stop;
    }
    return html + escapeHtml(text.slice(at)) + '\n';
  }

  function paint() {
    highlight.innerHTML = highlighted(editor.value);
    syncScroll();
  }

  function syncScroll() {
    highlight.scrollTop = editor.scrollTop;
    highlight.scrollLeft = editor.scrollLeft;
  }

  // ---- files in tabs ----

  function renderTabs() {
    const tabs = $('tabs');
    const hadFocus = tabs.contains(document.activeElement);
    tabs.textContent = '';
    state.files.forEach((f, i) => {
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', String(i === state.active));
      tab.tabIndex = i === state.active ? 0 : -1;
      tab.textContent = f.name;
      tab.dataset.index = String(i);
      if (i === 0) tab.title = 'The page: the input file of the command line';
      tab.addEventListener('click', () => selectFile(i));
      tabs.appendChild(tab);
    });
    if (hadFocus && tabs.children[state.active]) tabs.children[state.active].focus();
  }

  // Left and right arrows move between the tabs, Home and End to the ends.
  $('tabs').addEventListener('keydown', event => {
    const moves = {ArrowLeft: -1, ArrowRight: 1};
    let next = null;
    if (event.key in moves)
      next = (state.active + moves[event.key] + state.files.length) % state.files.length;
    else if (event.key === 'Home')
      next = 0;
    else if (event.key === 'End')
      next = state.files.length - 1;
    if (next === null) return;
    event.preventDefault();
    selectFile(next);
    $('tabs').children[next].focus();
  });

  function selectFile(i) {
    state.active = i;
    renderTabs();
    editor.value = state.files[i].text;
    editor.setAttribute('aria-label', 'Contents of ' + state.files[i].name);
    editor.scrollTop = 0;
    paint();
  }

  function badName(name, except) {
    if (!name) return 'a file needs a name';
    if (name.startsWith('/') || name.split('/').some(p => p === '' || p === '.' || p === '..'))
      return 'a name is relative, with "/" between folders, and no "." or ".." parts';
    if (name === outputName) return outputName + ' is the output';
    if (state.files.some((f, i) => f.name === name && i !== except)) return name + ' exists';
    return '';
  }

  // Adding and renaming ask for the name in a small form, without a dialog.
  let naming = null;
  function askName(mode) {
    naming = mode;
    let form = $('name-form');
    if (!form) {
      form = document.createElement('form');
      form.id = 'name-form';
      form.className = 'file-actions';
      form.innerHTML = '<label>Name <input id="name-input" spellcheck="false"></label>' +
          '<button type="submit">OK</button><button type="button" id="name-cancel">Cancel</button>' +
          '<span id="name-error" class="note" role="alert"></span>';
      document.querySelector('.file-actions').after(form);
      form.addEventListener('submit', event => {
        event.preventDefault();
        nameGiven($('name-input').value.trim());
      });
      $('name-cancel').addEventListener('click', closeName);
      form.addEventListener('keydown', event => {
        if (event.key === 'Escape') closeName();
      });
    }
    form.hidden = false;
    $('name-error').textContent = '';
    $('name-input').value = mode === 'rename' ? state.files[state.active].name : 'parts/new.htm';
    $('name-input').focus();
    $('name-input').select();
  }

  function closeName() {
    $('name-form').hidden = true;
    naming = null;
    editor.focus();
  }

  function nameGiven(name) {
    const error = badName(name, naming === 'rename' ? state.active : -1);
    if (error) {
      $('name-error').textContent = error;
      return;
    }
    if (naming === 'rename') {
      state.files[state.active].name = name;
    } else {
      state.files.push({name, text: ''});
      state.active = state.files.length - 1;
    }
    closeName();
    selectFile(state.active);
    scheduleRun();
  }

  $('file-add').addEventListener('click', () => askName('add'));
  $('file-rename').addEventListener('click', () => askName('rename'));
  $('file-remove').addEventListener('click', () => {
    if (state.files.length < 2) return;
    state.files.splice(state.active, 1);
    selectFile(Math.min(state.active, state.files.length - 1));
    scheduleRun();
  });

  editor.addEventListener('input', () => {
    state.files[state.active].text = editor.value;
    paint();
    scheduleRun();
  });
  editor.addEventListener('scroll', syncScroll);
  // Tab writes a tab; Escape and then Tab leave the editor, for the keyboard.
  let escaped = false;
  editor.addEventListener('keydown', event => {
    if (event.key === 'Escape') {
      escaped = true;
      return;
    }
    if (event.key === 'Tab' && !escaped && !event.shiftKey && !event.ctrlKey && !event.altKey) {
      event.preventDefault();
      document.execCommand('insertText', false, '\t');
    }
    escaped = false;
  });

  document.addEventListener('keydown', event => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      runNow();
    }
  });
  $('run').addEventListener('click', runNow);
  for (const c of Object.values(controls)) {
    c.addEventListener('input', scheduleRun);
    c.addEventListener('change', scheduleRun);
  }
  controls.messages.addEventListener('change', () => {
    if (controls.messages.value === 'en') state.messagesKnown = null;
  });

  // ---- examples ----

  function load(example) {
    state.files = example.files.map(([name, text]) => ({name, text}));
    const o = example.options || {};
    controls.fold.checked = !!o.fold;
    controls.noclean.checked = !!o.noclean;
    controls.defineName.value = o.defineName || '';
    controls.defineValue.value = o.defineValue || '';
    controls.maxout.value = o.maxout || '';
    controls.more.value = o.more || '';
    controls.messages.value = o.messages || controls.messages.value;
    controls.compare.checked = !!o.compare;
    selectFile(Math.min(example.active || 0, state.files.length - 1));
    showCommand();
  }

  examples.forEach((example, i) => {
    const option = document.createElement('option');
    option.value = String(i);
    option.textContent = example.title;
    $('example').appendChild(option);
  });
  $('example').addEventListener('change', () => {
    const i = $('example').value;
    if (i === '') return;
    load(examples[Number(i)]);
    runNow();
  });

  // ---- the link: files and options in the fragment ----

  function snapshot() {
    return {
      v: 1,
      files: state.files.map(f => [f.name, f.text]),
      active: state.active,
      options: {
        fold: controls.fold.checked,
        noclean: controls.noclean.checked,
        defineName: controls.defineName.value,
        defineValue: controls.defineValue.value,
        maxout: controls.maxout.value,
        more: controls.more.value,
        messages: controls.messages.value,
        compare: controls.compare.checked,
      },
    };
  }

  function toBase64Url(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function fromBase64Url(text) {
    const s = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    return Uint8Array.from(s, c => c.charCodeAt(0));
  }

  async function through(stream, bytes) {
    const piped = new Blob([bytes]).stream().pipeThrough(stream);
    return new Uint8Array(await new Response(piped).arrayBuffer());
  }

  // "#z=" holds the state deflated, where the browser has CompressionStream;
  // "#j=" holds it as it is.
  async function encodeState() {
    const json = new TextEncoder().encode(JSON.stringify(snapshot()));
    if (typeof CompressionStream === 'function')
      return '#z=' + toBase64Url(await through(new CompressionStream('deflate'), json));
    return '#j=' + toBase64Url(json);
  }

  async function decodeState(hash) {
    const m = /^#([zj])=(.*)$/.exec(hash);
    if (!m) return null;
    let bytes = fromBase64Url(m[2]);
    if (m[1] === 'z') {
      if (typeof DecompressionStream !== 'function') throw new Error('this browser cannot inflate the link');
      bytes = await through(new DecompressionStream('deflate'), bytes);
    }
    const data = JSON.parse(new TextDecoder().decode(bytes));
    if (!data || !Array.isArray(data.files) || !data.files.length) throw new Error('the link holds no files');
    for (const [name, text] of data.files)
      if (typeof name !== 'string' || typeof text !== 'string' || badName(name, -2))
        throw new Error('the link holds a bad file name');
    return data;
  }

  $('share').addEventListener('click', async () => {
    const hash = await encodeState();
    history.replaceState(null, '', hash);
    const link = $('link');
    link.value = location.href;
    $('link-box').hidden = false;
    link.focus();
    link.select();
    try {
      await navigator.clipboard.writeText(location.href);
      $('state').textContent = 'link copied';
    } catch (e) {
      $('state').textContent = 'link in the address and below';
    }
  });

  async function restore() {
    if (!location.hash) return false;
    try {
      const data = await decodeState(location.hash);
      if (!data) return false;
      load({files: data.files, options: data.options, active: data.active});
      return true;
    } catch (error) {
      $('state').textContent = 'the link could not be read: ' + (error && error.message || error);
      return false;
    }
  }

  window.addEventListener('hashchange', async () => {
    if (await restore()) runNow();
  });

  // ---- start ----

  window.playground = {examples, state, last: null, run: runNow, splitWords};
  (async () => {
    const restored = await restore();
    if (!restored) load(examples[0]);
    try {
      await vorlane.loaded;
    } catch (error) {
      $('state').textContent = 'the program could not be loaded: ' + vorlane.error +
          (location.protocol === 'file:' ? ' (serve the folder, for example with python3 -m http.server)' : '');
      $('state').classList.add('failed');
      return;
    }
    runNow();
  })();
})();
