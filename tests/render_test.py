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
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "render", "inline.htm")
MODES = (("default", []), ("-fold", ["-fold"]), ("-noclean", ["-noclean"]))
SHOWN = ("JSON.stringify({text: document.body.innerText, "
         "areas: Array.from(document.querySelectorAll('textarea'), t => t.value)})")
TIMEOUT = 60  # seconds for the browser to answer at all


class Browser:
    """Headless Chromium, spoken to through --remote-debugging-pipe: JSON
    messages ended by a NUL byte, read by it on its descriptor 3 and written
    on its descriptor 4."""

    def __init__(self, program, profile):
        to_r, self.to_w = os.pipe()
        self.from_r, from_w = os.pipe()
        # Above the numbers the child needs, so that moving them cannot
        # overwrite one with the other.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_r, from_w)]
        os.close(to_r)
        os.close(from_w)

        def child():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        args = [program, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--remote-debugging-pipe",
                "--user-data-dir=" + profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium will not start as root without it
        self.proc = subprocess.Popen(args + ["about:blank"], preexec_fn=child, close_fds=False,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for fd in high:
            os.close(fd)
        self.next_id = 0
        self.pending = b""

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_w, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            while b"\0" not in self.pending:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.from_r], [], [], left)[0]:
                    raise RuntimeError("no answer from the browser to " + method)
                chunk = os.read(self.from_r, 65536)
                if not chunk:
                    raise RuntimeError("the browser ended while asked " + method)
                self.pending += chunk
            raw, self.pending = self.pending.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") != self.next_id:
                continue  # an event, or the answer to nothing we wait for
            if "error" in answer:
                raise RuntimeError("%s: %s" % (method, answer["error"]))
            return answer["result"]

    def shown(self, url):
        """The rendered text and the textarea values of the page at `url`."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.navigate", session, url=url)
        deadline = time.monotonic() + TIMEOUT
        while self.evaluate(session, "location.href + ' ' + document.readyState") != \
                url + " complete":
            if time.monotonic() > deadline:
                raise RuntimeError("the page did not load: " + url)
            time.sleep(0.05)
        shown = json.loads(self.evaluate(session, SHOWN))
        self.call("Target.closeTarget", targetId=target)
        return shown

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", session, expression=expression,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"]["value"]

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_w)
        os.close(self.from_r)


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
    program = os.environ.get("VORLANE_CHROMIUM") or shutil.which("chromium")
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
            shown = {title: browser.shown(url) for title, url in pages.items()}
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
