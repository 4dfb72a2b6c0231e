// Writes an HTML page of the fixture pages as VS Code colours them: tokens
// from vscode-textmate (the extension's grammar injected into the HTML
// grammar), coloured by the main rules of VS Code's Dark+ theme. Run by
// shoot.sh: node render-tokens.mjs OUT.html
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorsDir } from "../generate.mjs";
import { tokenizePage } from "../vscode/test/tokenize.mjs";

// Selector (a scope prefix) and style; as in a theme, the rule for the
// innermost scope that any rule matches wins, the longest selector first.
const theme = [
  ["comment", "color:#6a9955"],
  ["string", "color:#ce9178"],
  ["keyword", "color:#569cd6"],
  ["keyword.control", "color:#c586c0"],
  ["keyword.operator", "color:#d4d4d4"],
  ["storage", "color:#569cd6"],
  ["variable", "color:#9cdcfe"],
  ["entity.name.tag", "color:#569cd6"],
  ["entity.name.function", "color:#dcdcaa"],
  ["entity.other.attribute-name", "color:#9cdcfe"],
  ["entity.name.tag.css", "color:#d7ba7d"],
  ["support.type.property-name", "color:#9cdcfe"],
  ["punctuation.definition.tag", "color:#808080"],
  ["meta.embedded", "color:#d4d4d4"],
  ["invalid", "color:#f44747"],
];

function styleOf(scopes) {
  for (let i = scopes.length - 1; i >= 0; i--) {
    const s = scopes[i];
    let best = null;
    for (const [selector, style] of theme)
      if ((s === selector || s.startsWith(selector + ".")) && (!best || selector.length > best[0].length))
        best = [selector, style];
    if (best) return best[1];
  }
  return "";
}

const escape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const out = [
  "<!DOCTYPE html>",
  '<html><head><meta charset="utf-8"><style>',
  "body { margin: 10px 14px; background: #1e1e1e; color: #d4d4d4; }",
  'pre { font-family: "DejaVu Sans Mono", monospace; font-size: 12.5px; line-height: 1.3; margin: 0 0 6px; }',
  'h2 { font: bold 12px "DejaVu Sans", sans-serif; margin: 8px 0 2px; color: #9d9d9d; }',
  'p { font: 12px "DejaVu Sans", sans-serif; margin: 0; color: #9d9d9d; }',
  ".n { color: #858585; }",
  "</style></head><body>",
  "<p>VS Code: the extension's grammar injected into the HTML grammar, tokens by vscode-textmate, Dark+ colours</p>",
];
for (const page of ["commands.htm", "quotes.htm", "embedded.htm"]) {
  const lines = await tokenizePage(readFileSync(join(editorsDir, "test/fixtures", page), "utf8"));
  out.push(`<h2>${page}</h2>`, "<pre>");
  lines.forEach((tokens, i) => {
    const number = String(i + 1).padStart(String(lines.length).length);
    const text = tokens
      .filter((t) => t.end > t.start)
      .map((t) => {
        const style = styleOf(t.scopes);
        return style ? `<span style="${style}">${escape(t.text)}</span>` : escape(t.text);
      })
      .join("");
    out.push(`<span class="n">${number} </span>${text}`);
  });
  out.push("</pre>");
}
out.push("</body></html>");
writeFileSync(process.argv[2], out.join("\n") + "\n");
