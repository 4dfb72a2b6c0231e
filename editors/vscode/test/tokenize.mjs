// Tokenizes a page as VS Code would: the HTML grammar from npm, with every
// grammar that the extension's manifest injects into it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import oniguruma from "vscode-oniguruma";
import vsctm from "vscode-textmate";

const require = createRequire(import.meta.url);
export const extensionDir = join(dirname(fileURLToPath(import.meta.url)), "..");
export const manifest = JSON.parse(readFileSync(join(extensionDir, "package.json"), "utf8"));

// The base grammars, as VS Code ships them (HTML and the two it embeds).
const baseGrammars = {
  "text.html.basic": "html.json",
  "source.js": "javascript.json",
  "source.css": "css.json",
};

let registryPromise = null;

function makeRegistry() {
  const wasm = readFileSync(require.resolve("vscode-oniguruma/release/onig.wasm"));
  const onigLib = oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength)).then(() => ({
    createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
    createOnigString: (s) => new oniguruma.OnigString(s),
  }));
  const contributed = manifest.contributes.grammars;
  return new vsctm.Registry({
    onigLib,
    loadGrammar: async (scopeName) => {
      const own = contributed.find((g) => g.scopeName === scopeName);
      const file = own
        ? join(extensionDir, own.path)
        : baseGrammars[scopeName] && require.resolve(`tm-grammars/grammars/${baseGrammars[scopeName]}`);
      if (!file) return null;
      return vsctm.parseRawGrammar(readFileSync(file, "utf8"), file);
    },
    getInjections: (scopeName) =>
      contributed.filter((g) => (g.injectTo || []).includes(scopeName)).map((g) => g.scopeName),
  });
}

export async function htmlGrammar() {
  registryPromise ??= Promise.resolve(makeRegistry());
  const grammar = await (await registryPromise).loadGrammar("text.html.basic");
  if (!grammar) throw new Error("the HTML grammar did not load");
  return grammar;
}

// For each line of the text, its tokens {start, end, text, scopes}; offsets
// count UTF-16 units, as JavaScript strings do.
export async function tokenizePage(text) {
  const grammar = await htmlGrammar();
  let state = vsctm.INITIAL;
  const lines = text.replace(/\n$/, "").split("\n");
  return lines.map((line) => {
    const r = grammar.tokenizeLine(line, state);
    state = r.ruleStack;
    return r.tokens.map((t) => ({
      start: t.startIndex,
      end: Math.min(t.endIndex, line.length),
      text: line.slice(t.startIndex, t.endIndex),
      scopes: t.scopes,
    }));
  });
}

// The scopes at each character of a tokenized line.
export function scopesAt(tokens, index) {
  const t = tokens.find((t) => t.start <= index && index < t.end);
  return t ? t.scopes : null;
}
