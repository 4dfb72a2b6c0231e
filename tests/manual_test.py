#!/usr/bin/env python3
"""The manual in Markdown (docs/manual.md), the manual page (man/vorlane.1)
and the README's options table tell the same program.

    manual_test.py SOURCE_DIR

The first part of docs/manual.md ("# The reference") is the manual page in
Markdown. Checked:
  - its "##" and "###" headings are the page's .SH and .SS headings (NAME left
    out), in the same order;
  - the options of the page's OPTIONS, those of its SYNOPSIS, of the manual's
    Options table and of the README's options table are the same;
  - the command words of the page's LANGUAGE and of the manual's Language
    table are the same;
  - the errors of the page's DIAGNOSTICS and of the manual's Errors table are
    the same numbers with the same diagnostic texts, in the same order, and
    every number from 1 to the highest has one;
  - the make rule of the manual's Dependency files (its make block) is the
    man page's "A make rule" example, line for line, and its lines, but the
    default of VORLANE, are lines of examples/site/Makefile in the same order
    (site_test.sh recipe builds a site with that block);
  - the README links the manual.
Exits 1 with one line for each difference.
"""
import re
import sys

problems = []


def fail(text):
    problems.append(text)


def roff_plain(text):
    """A roff line as the words it shows: font changes and escapes undone."""
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace(r"\(dq", '"').replace(r"\(aq", "'").replace(r"\-", "-")
    text = text.replace(r"\&", "").replace(r"\e", "\\")
    return text


def md_plain(text):
    return text.replace("`", "")


def words_key(text):
    """Texts compared without letter case, quotes of macro arguments and
    differences in blanks."""
    return " ".join(text.lower().split())


def man_sections(lines):
    """[(heading, [(subheading, lines)])]; lines before the first .SS go to
    a subsection named None."""
    sections = []
    for line in lines:
        m = re.match(r'\.(SH|SS)\s+"?(.*?)"?\s*$', line)
        if m and m.group(1) == "SH":
            sections.append((m.group(2), [(None, [])]))
        elif m:
            sections[-1][1].append((m.group(2), []))
        elif sections:
            sections[-1][1][-1][1].append(line)
    return sections


def md_sections(lines):
    """The same shape for the Markdown headings of one part; code blocks are
    not looked into for headings."""
    sections = []
    fenced = False
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
        m = None if fenced else re.match(r"(##|###) (.*)$", line)
        if m and m.group(1) == "##":
            sections.append((m.group(2).strip(), [(None, [])]))
        elif m:
            sections[-1][1].append((m.group(2).strip(), []))
        elif sections:
            sections[-1][1][-1][1].append(line)
    return sections


def section_text(sections, name):
    for heading, subs in sections:
        if words_key(heading) == words_key(name):
            return [line for _, body in subs for line in body]
    fail(f"no section {name!r}")
    return []


def subsection_text(sections, name):
    for _, subs in sections:
        for heading, body in subs:
            if heading and words_key(heading) == words_key(name):
                return body
    fail(f"no subsection {name!r}")
    return []


def fenced_block(lines, opening):
    """The lines of the first code block that opens with `opening`."""
    if opening not in lines:
        return []
    rest = lines[lines.index(opening) + 1 :]
    return rest[: rest.index("```")] if "```" in rest else []


def man_example(lines):
    """The lines of the first .EX block."""
    if ".EX" not in lines:
        return []
    rest = lines[lines.index(".EX") + 1 :]
    return rest[: rest.index(".EE")] if ".EE" in rest else []


def table_rows(lines):
    """The cells of a Markdown table's rows, header and rule left out."""
    rows = []
    for line in lines:
        if not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if all(set(c) <= set("-: ") for c in cells):
            continue
        rows.append(cells)
    return rows[1:] if rows else rows


OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def table_options(lines, where):
    options = []
    for cells in table_rows(lines):
        m = OPTION.match(md_plain(cells[0]))
        if not m:
            fail(f"{where}: a row of the options table names no option: {cells[0]}")
            continue
        options.append(m.group(1))
    return options


def man_tagged(lines):
    """The first line after each .TP (and its count, if any)."""
    tagged = []
    for i, line in enumerate(lines):
        if re.match(r"\.TP\b", line) and i + 1 < len(lines):
            tagged.append(lines[i + 1])
    return tagged


def man_options(lines):
    options = []
    for line in man_tagged(lines):
        m = OPTION.search(roff_plain(line))
        if m:
            options.append(m.group(1))
        else:
            fail(f"man page: an entry of OPTIONS names no option: {line}")
    return options


COMMAND = re.compile(r"<#(\*|[a-z]+)")


def same_list(what, left_name, left, right_name, right, ordered=True):
    a, b = (left, right) if ordered else (sorted(set(left)), sorted(set(right)))
    if a == b:
        return
    only_left = [x for x in a if x not in b]
    only_right = [x for x in b if x not in a]
    detail = []
    if only_left:
        detail.append(f"only in {left_name}: {only_left}")
    if only_right:
        detail.append(f"only in {right_name}: {only_right}")
    if not detail:
        detail.append(f"in another order: {left_name} {a}, {right_name} {b}")
    fail(f"{what}: " + "; ".join(detail))


def main():
    root = sys.argv[1]
    man = open(f"{root}/man/vorlane.1", encoding="utf-8").read().split("\n")
    manual = open(f"{root}/docs/manual.md", encoding="utf-8").read().split("\n")
    readme = open(f"{root}/README.md", encoding="utf-8").read().split("\n")

    # The reference part of the manual: from "# The reference" to the next
    # first-level heading outside a code block.
    start = next((i for i, l in enumerate(manual) if l.strip() == "# The reference"), None)
    if start is None:
        fail('docs/manual.md has no part "# The reference"')
        start = 0
    end = len(manual)
    fenced = False
    for i in range(start + 1, len(manual)):
        if manual[i].startswith("```"):
            fenced = not fenced
        if not fenced and re.match(r"# ", manual[i]):
            end = i
            break
    md = md_sections(manual[start + 1 : end])
    roff = man_sections(man)

    # Headings.
    man_heads = [words_key(h) for h, _ in roff if words_key(h) != "name"]
    md_heads = [words_key(h) for h, _ in md]
    same_list("sections", "the man page", man_heads, "docs/manual.md", md_heads)
    for (mh, msubs), (dh, dsubs) in zip(
        [s for s in roff if words_key(s[0]) != "name"], md
    ):
        same_list(
            f"subsections of {mh}",
            "the man page",
            [words_key(h) for h, _ in msubs if h],
            "docs/manual.md",
            [words_key(h) for h, _ in dsubs if h],
        )

    # Options.
    page_options = man_options(section_text(roff, "OPTIONS"))
    synopsis = " ".join(roff_plain(l) for l in section_text(roff, "SYNOPSIS"))
    synopsis_options = OPTION.findall(synopsis)
    manual_options = table_options(section_text(md, "Options"), "docs/manual.md")
    readme_start = next((i for i, l in enumerate(readme) if l.startswith("| option |")), None)
    if readme_start is None:
        fail("the README has no options table (a table whose first column is 'option')")
        readme_options = []
    else:
        block = []
        for line in readme[readme_start:]:
            if not line.startswith("|"):
                break
            block.append(line)
        readme_options = table_options(block, "README.md")
    if len(page_options) < 8:
        fail(f"the man page's OPTIONS names only {page_options}")
    same_list("options", "the man page's OPTIONS", page_options, "docs/manual.md", manual_options)
    same_list("options", "the man page's OPTIONS", page_options, "README.md", readme_options)
    same_list(
        "options", "the man page's OPTIONS", page_options, "its SYNOPSIS", synopsis_options, False
    )
    synopsis_md = " ".join(md_plain(l) for l in section_text(md, "Synopsis"))
    same_list(
        "options", "the man page's SYNOPSIS", synopsis_options, "docs/manual.md's Synopsis",
        OPTION.findall(synopsis_md), False,
    )

    # Command words.
    page_words = []
    for line in man_tagged(section_text(roff, "LANGUAGE")):
        page_words += COMMAND.findall(roff_plain(line))
    manual_words = []
    for cells in table_rows(section_text(md, "Language")):
        manual_words += COMMAND.findall(md_plain(cells[0]))
    if len(page_words) < 16:
        fail(f"the man page's LANGUAGE names only {page_words}")
    same_list("command words", "the man page", page_words, "docs/manual.md", manual_words, False)

    # Errors: each .TP of the Errors subsection is ".B N", then the text of
    # the diagnostic line.
    page_errors = []
    body = subsection_text(roff, "Errors")
    for i, line in enumerate(body):
        m = re.match(r"\.B (\d+)$", line)
        if m and i > 0 and body[i - 1].startswith(".TP") and i + 1 < len(body):
            page_errors.append((int(m.group(1)), words_key(roff_plain(body[i + 1]))))
    manual_errors = []
    for cells in table_rows(subsection_text(md, "Errors")):
        if not cells[0].isdigit():
            fail(f"docs/manual.md: a row of the errors table has no number: {cells[0]}")
            continue
        manual_errors.append((int(cells[0]), words_key(md_plain(cells[1]))))
    numbers = sorted({n for n, _ in page_errors})
    if not numbers or numbers != list(range(1, numbers[-1] + 1)) or numbers[-1] < 21:
        fail(f"the man page's errors are not every number from 1 on: {numbers}")
    same_list("errors", "the man page", page_errors, "docs/manual.md", manual_errors)

    # The make rule: the manual's make block, the man page's example and the
    # example site's Makefile.
    rule = fenced_block(section_text(md, "Dependency files"), "```make")
    if not rule:
        fail("docs/manual.md's Dependency files shows no make block")
    page_rule = [roff_plain(l) for l in man_example(subsection_text(roff, "A make rule"))]
    if page_rule != rule:
        fail(f"the man page's make rule is not the manual's: {page_rule} {rule}")
    makefile = open(f"{root}/examples/site/Makefile", encoding="utf-8").read().split("\n")
    wanted = [l for l in rule if l.strip() and not l.startswith("VORLANE ?=")]
    found = iter(makefile)
    missing = [l for l in wanted if not any(l == m for m in found)]
    if missing or len(wanted) < 5:
        fail(f"examples/site/Makefile does not hold the manual's make rule in order, from: {missing}")

    if not any("docs/manual.md" in line for line in readme):
        fail("the README does not link docs/manual.md")

    for p in problems:
        print(f"manual_test: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
