#!/usr/bin/env python3
"""What a browser shows of a page of inline markup built three ways.

  tests/render_test.py VORLANE [--require]

Builds tests/render/inline.htm with the default cleaner, with -fold and with
-noclean, loads each page in headless Chromium and reads, through the DevTools
protocol (over a pipe), the text the browser renders (document.body.innerText,
which applies its own blank rules) and the value of each textarea, which
innerText leaves out. The -fold page must show exactly what the -noclean page
shows; the default page must differ where its cleaner drops the blanks between
tags and the line breaks of the textarea.

Prints the three texts. Exits 0 when the check holds, 1 when it does not, and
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
PAGE = os.path.join(HERE, "render", "inline.htm")
MODES = (("default", []), ("-fold", ["-fold"]), ("-noclean", ["-noclean"]))
SHOWN = ("JSON.stringify({text: document.body.innerText, "
         "areas: Array.from(document.querySelectorAll('textarea'), t => t.value)})")


def show(title, shown):
    print("== %s: document.body.innerText" % title)
    print(shown["text"])
    print("== %s: textarea values" % title)
    for value in shown["areas"]:
        print(json.dumps(value))
    print()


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
        pages = {}
        for title, options in MODES:
            out = os.path.join(work, "%s.html" % title.lstrip("-"))
            subprocess.run([vorlane, PAGE, out] + options, check=True)
            pages[title] = "file://" + out
        browser = Browser(program, os.path.join(work, "profile"))
        try:
            shown = {title: browser.shown(url, SHOWN) for title, url in pages.items()}
        finally:
            browser.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for title, _ in MODES:
        show(title, shown[title])
    kept, folded, cleaned = shown["-noclean"], shown["-fold"], shown["default"]
    print("== where the default differs from -noclean")
    sys.stdout.writelines(difflib.unified_diff(
        (kept["text"] + "\n").splitlines(True), (cleaned["text"] + "\n").splitlines(True),
        "-noclean", "default", n=0))
    for a, b in zip(kept["areas"], cleaned["areas"]):
        if a != b:
            print("textarea: %s became %s" % (json.dumps(a), json.dumps(b)))
    print()

    failures = []
    if folded != kept:
        failures.append("-fold does not show what -noclean shows")
    # What the page is about: the blanks between inline tags show, and the
    # textarea keeps its lines.
    for text in ("bold italic", "the first or the second link", "one two"):
        if text not in kept["text"]:
            failures.append("-noclean does not show %r" % text)
    if kept["areas"] != ["  indented line\n    deeper still\nlast line"]:
        failures.append("-noclean's textarea is %r" % kept["areas"])
    # And what the default cleaner does to it.
    for text in ("bolditalic", "the firstor the second link", "onetwo"):
        if text not in cleaned["text"]:
            failures.append("the default does not show %r" % text)
    if cleaned["areas"] != [" indented line deeper still last line"]:
        failures.append("the default's textarea is %r" % cleaned["areas"])
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        sys.exit(1)
    print("-fold shows the same text as -noclean: yes")


if __name__ == "__main__":
    main()
