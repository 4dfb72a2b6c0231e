// The extension's grammar, injected into VS Code's HTML grammar, on the
// fixture pages (editors/test) and on the example site's pages.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { test } from "node:test";
import { editorsDir, readLanguage, staleFiles } from "../../generate.mjs";
import { extensionDir, manifest, scopesAt, tokenizePage } from "./tokenize.mjs";

const fixturesDir = join(editorsDir, "test/fixtures");
const cases = JSON.parse(readFileSync(join(editorsDir, "test/cases.json"), "utf8"));
const language = readLanguage();

const vorlane = (s) => s.some((x) => x.endsWith(".vorlane"));
const has = (scope) => (s) => s.includes(scope);
const quoteMark = (s) => s.some((x) => /^punctuation\.definition\.string\.(begin|end)\.vorlane$/.test(x));
const literalText = (scope) => (s) => s.includes(scope) && !quoteMark(s);

// What each kind of cases.json means in scopes.
const kinds = {
  open: has("punctuation.definition.tag.begin.vorlane"),
  close: has("punctuation.definition.tag.end.vorlane"),
  command: has("keyword.control.vorlane"),
  unknown: has("invalid.illegal.command.vorlane"),
  name: (s) => s.includes("variable.other.vorlane") && !s.some((x) => x.startsWith("invalid.")),
  badname: has("invalid.illegal.name.vorlane"),
  quote: quoteMark,
  double: literalText("string.quoted.double.vorlane"),
  single: literalText("string.quoted.single.vorlane"),
  parenthesis: literalText("string.quoted.other.parenthesis.vorlane"),
  bracket: literalText("string.quoted.other.bracket.vorlane"),
  brace: literalText("string.quoted.other.brace.vorlane"),
  comment: (s) =>
    s.includes("comment.block.vorlane") && !s.some((x) => /^(keyword|variable|string|invalid)\./.test(x)),
  html: (s) => !vorlane(s),
  htmltag: (s) => s.includes("entity.name.tag.html") && !vorlane(s),
  js: (s) => s.some((x) => x.startsWith("source.js")) && !vorlane(s),
  css: (s) => s.some((x) => x.startsWith("source.css")) && !vorlane(s),
};

// The n-th occurrence of `text` in `line`, or -1.
function nthIndex(line, text, n) {
  let at = -1;
  for (let i = 0; i < n; i++) {
    at = line.indexOf(text, at + 1);
    if (at < 0) break;
  }
  return at;
}

test("the generated grammars match editors/language.json", () => {
  assert.deepEqual(staleFiles(), [], "run node editors/generate.mjs");
});

test("the manifest injects the grammar into VS Code's HTML", () => {
  const [g] = manifest.contributes.grammars;
  const file = join(extensionDir, g.path);
  assert.ok(existsSync(file), `${g.path} is missing`);
  const grammar = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(grammar.scopeName, g.scopeName);
  assert.ok(g.injectTo.includes("text.html.basic"));
  assert.match(grammar.injectionSelector, /^L:text\.html /);
});

for (const [page, rows] of Object.entries(cases.pages)) {
  test(`scopes on ${page}`, async () => {
    const text = readFileSync(join(fixturesDir, page), "utf8");
    const lines = text.split("\n");
    const tokens = await tokenizePage(text);
    const failures = [];
    for (const [lineNo, needle, kind, n = 1] of rows) {
      const what = `line ${lineNo}, ${JSON.stringify(needle)}${n > 1 ? ` #${n}` : ""} as ${kind}`;
      const ok = kinds[kind];
      const at = nthIndex(lines[lineNo - 1] ?? "", needle, n);
      if (!ok) failures.push(`${what}: no such kind`);
      else if (at < 0) failures.push(`${what}: text not on that line`);
      else
        for (let i = at; i < at + needle.length; i++) {
          const scopes = scopesAt(tokens[lineNo - 1], i);
          if (!scopes || !ok(scopes)) {
            failures.push(`${what}: column ${i + 1} has ${scopes ? scopes.slice(1).join(" ") : "no token"}`);
            break;
          }
        }
    }
    assert.ok(rows.length > 0);
    assert.deepEqual(failures, []);
  });
}

function pagesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? pagesUnder(join(dir, e.name)) : e.name.endsWith(".htm") ? [join(dir, e.name)] : [],
  );
}

test("the example site's pages: every tag recognised, nothing marked invalid", async () => {
  const site = join(editorsDir, "../examples/site");
  const pages = pagesUnder(site);
  assert.ok(pages.length >= 5, `pages under ${site}`);
  const words = new Set(language.commands);
  const problems = [];
  let tags = 0;
  for (const page of pages) {
    const name = relative(site, page);
    const tokens = await tokenizePage(readFileSync(page, "utf8"));
    tokens.forEach((line, i) => {
      for (const t of line) {
        if (t.scopes.some((x) => x.startsWith("invalid.")))
          problems.push(`${name}:${i + 1}: ${JSON.stringify(t.text)} is ${t.scopes.at(-1)}`);
        if (t.scopes.includes("punctuation.definition.tag.begin.vorlane")) tags++;
        if (t.scopes.includes("keyword.control.vorlane") && !words.has(t.text))
          problems.push(`${name}:${i + 1}: keyword ${JSON.stringify(t.text)}`);
        if (t.text.includes("<#") && !vorlane(t.scopes))
          problems.push(`${name}:${i + 1}: ${JSON.stringify(t.text)} is plain HTML`);
      }
    });
  }
  assert.deepEqual(problems, []);
  assert.ok(tags >= 20, `only ${tags} tags found`);
});
