#!/usr/bin/env python3
"""What a browser shows of pages built three ways.

  tests/render_test.py VORLANE [--require]

Builds each page of tests/render with the default cleaner, with -fold and with
-noclean, loads each in headless Chromium and reads, through the DevTools
protocol (over a pipe), the text the browser renders (document.body.innerText,
which applies its own blank rules, and shows what the page's scripts wrote)
and the value of each textarea, which innerText leaves out.

- inline.htm, inline markup: the -fold page must show exactly what the
  -noclean page shows; the default page must differ where its cleaner drops
  the blanks between tags and the line breaks of the textarea.
- script.htm, a script with "</pre>" in a string and a line comment after it:
  the script must run in every mode, and each page show what -noclean shows.
- pre.htm, a stray "</textarea>" inside PRE, and textarea.htm, a "</pre>" in
  a textarea's text: the -fold page (and for pre.htm the default one) must
  show what the -noclean page shows.

Prints the texts. Exits 0 when the checks hold, 1 when one does not, and
77 (skipped) when no Chromium is found, unless --require is given. The browser
is `chromium` on PATH, or the program that VORLANE_CHROMIUM names.
"""
import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from chromium import Browser, find_chromium

HERE = os.path.dirname(os.path.abspath(__file__))
MODES = (("default", []), ("-fold", ["-fold"]), ("-noclean", ["-noclean"]))
# Each page, and the modes whose page must show what the -noclean page shows.
PAGES = (("inline.htm", ("-fold",)), ("script.htm", ("default", "-fold")),
         ("pre.htm", ("default", "-fold")), ("textarea.htm", ("-fold",)))
SHOWN = ("JSON.stringify({text: document.body.innerText, "
         "areas: Array.from(document.querySelectorAll('textarea'), t => t.value)})")


def show(title, shown):
    print("== %s: document.body.innerText" % title)
    print(shown["text"])
    print("== %s: textarea values" % title)
    for value in shown["areas"]:
        print(json.dumps(value))
    print()


def check_inline(shown):
    """What inline.htm is about, and what the default cleaner does to it."""
    kept, cleaned = shown["-noclean"], shown["default"]
    failures = []
    # The blanks between inline tags show, and the textarea keeps its lines.
    for text in ("bold italic", "the first or the second link", "one two"):
        if text not in kept["text"]:
            failures.append("-noclean does not show %r" % text)
    if kept["areas"] != ["  indented line\n    deeper still\nlast line"]:
        failures.append("-noclean's textarea is %r" % kept["areas"])
    for text in ("bolditalic", "the firstor the second link", "onetwo"):
        if text not in cleaned["text"]:
            failures.append("the default does not show %r" % text)
    if cleaned["areas"] != [" indented line deeper still last line"]:
        failures.append("the default's textarea is %r" % cleaned["areas"])
    return failures


def check_script(shown):
    """The script of script.htm ran in every mode: its line comment ended at
    its line, and so did not swallow the code after it."""
    return ["the script did not run in the %s page" % title
            for title, _ in MODES if "the script ran, </pre>" not in shown[title]["text"]]


def check_pre(shown):
    kept = shown["-noclean"]["text"]
    if "  a stray  closing tag\n    indented\n      deeper still" not in kept:
        return ["-noclean's PRE text is %r" % kept]
    return []


def check_textarea(shown):
    kept = shown["-noclean"]["areas"]
    if kept != ["first line\n  a closing </pre> tag\n    indented\n      deeper still"]:
        return ["-noclean's textarea is %r" % kept]
    return []


CHECKS = {"inline.htm": check_inline, "script.htm": check_script, "pre.htm": check_pre,
          "textarea.htm": check_textarea}


def main():
    args = [a for a in sys.argv[1:] if a != "--require"]
    if len(args) != 1:
        sys.exit(__doc__.split("\n\n")[1])
    vorlane = os.path.abspath(args[0])
    program = find_chromium()
    if not program:
        print("no chromium on PATH (Debian package chromium), nor in VORLANE_CHROMIUM")
        sys.exit(1 if "--require" in sys.argv else 77)

    work = tempfile.mkdtemp(prefix="vorlane-render-")
    try:
        urls = {}
        for page, _ in PAGES:
            for title, options in MODES:
                out = os.path.join(work, "%s-%s.html" % (page[:-4], title.lstrip("-")))
                subprocess.run([vorlane, os.path.join(HERE, "render", page), out] + options,
                               check=True)
                urls[page, title] = "file://" + out
        browser = Browser(program, os.path.join(work, "profile"))
        try:
            shown = {key: browser.shown(url, SHOWN) for key, url in urls.items()}
        finally:
            browser.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failures = []
    for page, same in PAGES:
        print("#### %s" % page)
        for title, _ in MODES:
            show(title, shown[page, title])
        kept = shown[page, "-noclean"]
        for title, _ in MODES[:2]:
            other = shown[page, title]
            print("== where %s differs from -noclean" % title)
            sys.stdout.writelines(difflib.unified_diff(
                (kept["text"] + "\n").splitlines(True), (other["text"] + "\n").splitlines(True),
                "-noclean", title, n=0))
            for a, b in zip(kept["areas"], other["areas"]):
                if a != b:
                    print("textarea: %s became %s" % (json.dumps(a), json.dumps(b)))
            if title in same and other != kept:
                failures.append("%s: %s does not show what -noclean shows" % (page, title))
        print()
        failures += ["%s: %s" % (page, f)
                     for f in CHECKS[page]({title: shown[page, title] for title, _ in MODES})]
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        sys.exit(1)
    for page, same in PAGES:
        print("%s: the %s page%s what -noclean shows: yes"
              % (page, " and ".join(same), "s show" if len(same) > 1 else " shows"))


if __name__ == "__main__":
    main()
