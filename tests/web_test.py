#!/usr/bin/env python3
"""The playground in a real browser.

  tests/web_test.py PLAYGROUND VORLANE [--require] [--screenshots DIR]

PLAYGROUND is the folder the web preset writes (build/web/playground), VORLANE
the native program. The folder is served on 127.0.0.1 and opened in headless
Chromium, spoken to over the DevTools pipe (tests/chromium.py):

1. every end-to-end case of tests/cases/*.txt that needs no program and no
   special file runs through window.vorlane.run and through the native
   program in a fresh folder: status, standard output, standard error and
   every file after the run must be the same bytes, and those the case
   expects;
2. the page is used as a person would: typing into a tab changes the output
   and the rendered frame, the keyboard reaches every control, a click on the
   diagnostic line puts the cursor at its file, line and column, an example
   loads, a shared link restores the files and options in a new tab, and the
   page fits 360 px;
3. a 20 KB page is timed in the browser (module start included) and as a
   native process, with the same bytes out.

With --screenshots DIR the page is saved as DIR/playground-1280.png and
DIR/playground-360.png. Exits 0 when everything holds, 1 when not, and 77
(skipped) without Chromium unless --require is given.
"""
import base64
import functools
import glob
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from chromium import Browser, find_chromium
import web_cases

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")
# What a run in a browser cannot have: a program to start, files that are not
# plain files, a given standard input or closed descriptors, a memory limit, a
# terminal.
SPECIAL = {"dir", "link", "fifo", "stdin", "closed", "memory", "terminal"}
LARGEST = 4 << 20  # bytes a case may pass through the DevTools pipe
HOME = b"/work"  # the working folder of a run in the page (web/vorlane-run.js)


class Failures(list):
    def check(self, ok, what):
        if not ok:
            self.append(what)
            print("  FAILED: " + what)
        return ok


def serve(folder):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                              **{".wasm": "application/wasm", ".js": "text/javascript"})

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Quiet, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Page:
    """One tab of the browser on the playground."""

    def __init__(self, browser, url):
        self.browser = browser
        self.target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = browser.call("Target.attachToTarget", targetId=self.target,
                                    flatten=True)["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Page.navigate", url=url)
        self.wait("window.vorlane && window.vorlane.ready && document.body.dataset.runs >= 1",
                  "the page did not run its first page")

    def call(self, method, **params):
        return self.browser.call(method, self.session, **params)

    def js(self, expression, wait=False):
        return self.browser.evaluate(self.session, expression, wait)

    def wait(self, condition, what, seconds=30):
        deadline = time.monotonic() + seconds
        while not self.js("!!(%s)" % condition):
            if time.monotonic() > deadline:
                raise RuntimeError(what)
            time.sleep(0.03)

    def runs(self):
        return int(self.js("Number(document.body.dataset.runs || 0)"))

    def after_run(self, before, what):
        """Waits for a run later than `before` and for no run pending."""
        self.wait("Number(document.body.dataset.runs) > %d && playground.state.pending === 0 && "
                  "!playground.state.scheduled" % before, what)

    def click(self, selector):
        box = self.js("(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
                      " const r = e.getBoundingClientRect();"
                      " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left",
                      clickCount=1)

    def key(self, key, code=None, vk=0, modifiers=0, text=None):
        params = dict(key=key, code=code or key, windowsVirtualKeyCode=vk, modifiers=modifiers)
        self.call("Input.dispatchKeyEvent", type="rawKeyDown" if text is None else "keyDown",
                  **params, **({"text": text} if text else {}))
        self.call("Input.dispatchKeyEvent", type="keyUp", **params)

    def type(self, text):
        self.call("Input.insertText", text=text)

    def frame_text(self, selector="#frame"):
        """What the sandboxed frame shows, read in a world of its own."""
        index = self.js("Array.from(document.querySelectorAll('iframe')).indexOf("
                        "document.querySelector(%s))" % json.dumps(selector))
        tree = self.call("Page.getFrameTree")["frameTree"]
        child = tree["childFrames"][index]["frame"]["id"]
        world = self.call("Page.createIsolatedWorld", frameId=child)["executionContextId"]
        result = self.call("Runtime.evaluate", expression="document.body ? document.body.innerText : ''",
                           contextId=world, returnByValue=True)
        return result["result"]["value"]

    def screenshot(self, path, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 600)
        time.sleep(0.3)
        full = self.js("Math.max(document.documentElement.scrollHeight, %d)" % height)
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=min(full, 2400),
                  deviceScaleFactor=1, mobile=width < 600)
        time.sleep(0.3)
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 600)

    def close(self):
        self.browser.call("Target.closeTarget", targetId=self.target)


def b64(data):
    return base64.b64encode(data).decode()


RUN_IN_PAGE = """(async () => {
  const files = %s, args = %s;
  const dec = s => Uint8Array.from(atob(s), c => c.charCodeAt(0));
  const enc = b => { let s = ''; for (const c of b) s += String.fromCharCode(c); return btoa(s); };
  const given = {};
  for (const [k, v] of Object.entries(files)) given[new TextDecoder().decode(dec(k))] = dec(v);
  const r = await vorlane.run({files: given, args: args.map(a => new TextDecoder().decode(dec(a)))});
  const out = {};
  for (const [k, v] of Object.entries(r.files)) out[enc(new TextEncoder().encode(k))] = enc(v);
  return {status: r.status, stdout: enc(r.stdout), stderr: enc(r.stderr), files: out};
})()"""


def in_browser(page, files, args):
    """A run through window.vorlane.run: status, stdout, stderr, files."""
    expression = RUN_IN_PAGE % (json.dumps({b64(k): b64(v) for k, v in files.items()}),
                                json.dumps([b64(a) for a in args]))
    r = page.js(expression, wait=True)
    return (r["status"], base64.b64decode(r["stdout"]), base64.b64decode(r["stderr"]),
            {base64.b64decode(k): base64.b64decode(v) for k, v in r["files"].items()})


def native(vorlane, files, args, home=None):
    """The same run of the native program in a fresh folder, with the
    folder's name in place of the cases' "\\D"; with `home`, the folder's
    name in what the run left is then read as `home`."""
    work = tempfile.mkdtemp(prefix="vorlane-web-")
    real = os.path.realpath(work).encode()
    files = {name: web_cases.put_folder(data, real) for name, data in files.items()}
    args = [web_cases.put_folder(a, real) for a in args]
    try:
        for name, data in files.items():
            path = os.path.join(work.encode(), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        p = subprocess.run([vorlane.encode()] + args, cwd=work, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        after = {}
        for folder, _, names in os.walk(work.encode()):
            for n in names:
                path = os.path.join(folder, n)
                with open(path, "rb") as f:
                    after[os.path.relpath(path, work.encode())] = f.read()
        if home is None:
            return p.returncode, p.stdout, p.stderr, after
        back = lambda data: data.replace(real, home)  # noqa: E731
        return (p.returncode, back(p.stdout), back(p.stderr),
                {name: back(data) for name, data in after.items()})
    finally:
        shutil.rmtree(work, ignore_errors=True)


def why_skipped(case):
    special = SPECIAL.intersection(case.special)
    if special:
        return "a %s section" % sorted(special)[0]
    if case.stem in ("exec", "capture") or any(
            b"<#exec" in data or b"<#capture" in data for data in case.files.values()):
        return "a program to start"
    if any(b"/dev/" in data or b"/proc/" in data for data in case.files.values()):
        return "a device or a system file"
    for word in case.args + list(case.files):
        try:
            word.decode("utf-8")
        except UnicodeDecodeError:
            return "a name or argument that is not UTF-8"
        if word.startswith(b"/") and not word.startswith(web_cases.FOLDER):
            return "an absolute path"
    size = sum(map(len, case.files.values())) + sum(map(len, case.expect.values()))
    if size > LARGEST:
        return "more than 4 MB to pass"
    return ""


def show_bytes(data, limit=300):
    if isinstance(data, int):
        return str(data)
    text = repr(data[:limit])
    return text + ("... (%d bytes)" % len(data) if len(data) > limit else "")


def run_cases(page, vorlane, failures):
    print("== end-to-end cases through window.vorlane.run, against the native program")
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    reasons = {}
    for path in sorted(glob.glob(os.path.join(CASES, "*.txt"))):
        stem = os.path.splitext(os.path.basename(path))[0]
        for case in web_cases.read(path, stem):
            reason = why_skipped(case)
            if reason:
                counts["skipped"] += 1
                reasons[reason] = reasons.get(reason, 0) + 1
                continue
            home = lambda data: web_cases.put_folder(data, HOME)  # noqa: E731
            got = in_browser(page, {name: home(data) for name, data in case.files.items()},
                             [home(a) for a in case.args])
            ref = native(vorlane, case.files, case.args, HOME)
            wrong = []
            for i, what in enumerate(("status", "stdout", "stderr")):
                if got[i] != ref[i]:
                    wrong.append("%s: browser %s, native %s" % (what, show_bytes(got[i]),
                                                                 show_bytes(ref[i])))
            if got[3] != ref[3]:
                for name in sorted(set(got[3]) | set(ref[3])):
                    if got[3].get(name) != ref[3].get(name):
                        wrong.append("file %s: browser %s, native %s" % (
                            name.decode(errors="replace"), show_bytes(got[3].get(name, b"(none)")),
                            show_bytes(ref[3].get(name, b"(none)"))))
            # And what the case itself expects.
            if got[0] != case.status:
                wrong.append("status %d, the case expects %d" % (got[0], case.status))
            if got[1] != home(case.stdout):
                wrong.append("stdout differs from the case's")
            if got[2] != home(case.stderr):
                wrong.append("stderr differs from the case's")
            for name, data in case.expect.items():
                if got[3].get(name) != home(data):
                    wrong.append("%s differs from the case's" % name.decode(errors="replace"))
            for name in case.absent:
                if name in got[3]:
                    wrong.append("%s exists" % name.decode(errors="replace"))
            if wrong:
                counts["failed"] += 1
                print("FAILED %s\n    %s" % (case.name, "\n    ".join(wrong)))
                failures.append(case.name)
            else:
                counts["passed"] += 1
    print("cases: %(passed)d passed, %(failed)d failed, %(skipped)d skipped" % counts)
    for reason, n in sorted(reasons.items()):
        print("  skipped for %s: %d" % (reason, n))
    if counts["passed"] < 100:
        failures.append("only %d cases passed" % counts["passed"])


def active_name(page):
    return page.js("playground.state.files[playground.state.active].name")


def drive_page(page, browser, url, vorlane, failures):
    print("== the page, used as a person would")
    check = failures.check
    first = page.js("JSON.stringify(Object.fromEntries(playground.state.files.map(f => [f.name, f.text])))")
    first = {k.encode(): v.encode() for k, v in json.loads(first).items()}
    args = page.js("JSON.stringify([playground.state.files[0].name, 'out.htm'].concat("
                   "playground.splitWords(''), ['-define', 'DRAFT', '1']))")
    ref = native(vorlane, first, [a.encode() for a in json.loads(args)])
    check(page.js("document.getElementById('output').value").encode() == ref[3][b"out.htm"],
          "the first page's output is not the native program's")

    # Typing into the page's tab: the text and the rendered frame follow.
    page.click("#tabs button[data-index='0']")
    page.click("#editor")
    page.js("(() => { const e = document.getElementById('editor'); "
            "e.setSelectionRange(e.value.length, e.value.length); })()")
    before = page.runs()
    page.type("<p>Typed <b>here</b>, in <#value TITLE>.</p>\n")
    page.after_run(before, "no run after typing")
    output = page.js("document.getElementById('output').value")
    check("<p>Typed <b>here</b>, in Home.</p>" in output, "the typed text is not in the output: %r" % output[-200:])
    shown = page.frame_text()
    check("Typed here, in Home." in shown, "the frame does not show the typed text: %r" % shown[-200:])
    check(page.js("document.getElementById('highlight').querySelectorAll('.hl-word').length") >= 4,
          "the editor does not highlight the command words")
    print("typed into page.htm: the output and the rendered frame show it; the tags are highlighted")

    # The keyboard alone: from the page's tab the right arrow goes to the
    # next file; typing there changes the output too; Ctrl+Enter runs.
    page.click("#tabs button[data-index='0']")
    page.key("ArrowRight", vk=39)
    check(active_name(page) == "parts/head.htm", "the right arrow did not move to the next tab")
    page.key("Tab", vk=9)
    check(page.js("document.activeElement.id") in ("file-add", "editor"),
          "Tab from the tabs goes nowhere useful: %s" % page.js("document.activeElement.id"))
    page.click("#editor")
    page.js("document.getElementById('editor').setSelectionRange(0, 0)")
    before = page.runs()
    page.type("<!-- head -->")
    page.after_run(before, "no run after typing in the head")
    check(page.js("document.getElementById('output').value").startswith("<!-- head -->"),
          "the head's edit is not in the output")
    before = page.runs()
    page.key("Enter", vk=13, modifiers=2, text="\r")
    page.after_run(before, "Ctrl+Enter did not run")
    # Tab reaches every control, in order, up to the editor, where it writes
    # a tab; Escape and then Tab leave it for the rest.
    page.js("document.getElementById('example').focus()")
    reached = ["example"]
    for _ in range(30):
        page.key("Tab", vk=9)
        reached.append(page.js("document.activeElement.id || document.activeElement.textContent"))
        if reached[-1] == "editor":
            break
    for control in ("example", "run", "share", "opt-fold", "opt-noclean", "opt-define-name",
                    "opt-define-value", "opt-maxout", "opt-messages", "opt-more", "parts/head.htm",
                    "file-add", "file-rename", "file-remove", "editor"):
        check(control in reached, "Tab never reaches %s: %s" % (control, reached))
    check(len(reached) == len(set(reached)) == 15, "Tab stops at more than the controls: %s" % reached)
    text, at = page.js("[document.getElementById('editor').value, "
                       "document.getElementById('editor').selectionStart]")
    before = page.runs()
    page.key("Tab", vk=9)
    check(page.js("document.activeElement.id") == "editor", "Tab left the editor")
    check(page.js("document.getElementById('editor').value") == text[:at] + "\t" + text[at:],
          "Tab did not write a tab into the editor")
    page.after_run(before, "no run after the tab")
    page.key("Escape", vk=27)
    later = []
    for _ in range(3):
        page.key("Tab", vk=9)
        later.append(page.js("document.activeElement.id"))
    check(later[:2] == ["compare", "output"], "Escape and Tab do not move on: %s" % later)
    page.click("#editor")
    page.js("document.execCommand('undo')")
    page.after_run(before + 1, "no run after undoing the tab")
    check(page.js("document.getElementById('editor').value") == text, "the tab was not undone")
    print("the keyboard: arrows between tabs, Ctrl+Enter, Tab through every control, Escape out of the editor")

    # An option as a control: -noclean keeps the line feeds.
    before = page.runs()
    page.click("#opt-noclean")
    page.after_run(before, "no run after -noclean")
    check("\n" in page.js("document.getElementById('output').value"), "-noclean did not keep the line feeds")
    check(page.js("document.getElementById('command').textContent").endswith("-noclean -define DRAFT 1"),
          "the command line does not show the options")

    # An example with an error: the diagnostic line leads to its place.
    before = page.runs()
    page.js("(() => { const s = document.getElementById('example'); s.value = '3'; "
            "s.dispatchEvent(new Event('change')); })()")
    page.after_run(before, "no run after loading the error example")
    files = json.loads(page.js("JSON.stringify(Object.fromEntries(playground.state.files.map(f => [f.name, f.text])))"))
    ref = native(vorlane, {k.encode(): v.encode() for k, v in files.items()}, [b"page.htm", b"out.htm"])
    line = page.js("document.querySelector('#diagnostic button').textContent")
    check(line.encode() + b"\n" == ref[2], "the diagnostic line %r is not the native %r" % (line, ref[2]))
    check(page.js("document.getElementById('messages').textContent").encode("cp866") == ref[1],
          "the messages are not the native program's")
    place = line.split(": error")[0].rsplit(":", 2)
    page.click("#diagnostic button")
    check(active_name(page) == place[0], "the click did not open %s" % place[0])
    text = files[place[0]]
    lines = text.split("\n")
    offset = sum(len(s) + 1 for s in lines[:int(place[1]) - 1]) + int(place[2]) - 1
    check(page.js("document.activeElement.id") == "editor", "the editor has no focus after the click")
    check(page.js("document.getElementById('editor').selectionStart") == offset,
          "the cursor is not at line %s column %s" % (place[1], place[2]))
    check(text[offset:].startswith("<#value SECTION>"), "the place is not the failing tag")
    print("the error example: a click on the diagnostic line puts the cursor at its file, line and column")

    # Adding a file with the keyboard, then the error is mended by it.
    page.click("#file-add")
    page.js("document.getElementById('name-input').value = ''")
    page.type("parts/section.htm")
    page.key("Enter", vk=13, text="\r")
    check(active_name(page) == "parts/section.htm", "no new tab for the added file")
    page.click("#tabs button[data-index='1']")
    page.click("#editor")
    page.js("document.getElementById('editor').setSelectionRange(0, 0)")
    before = page.runs()
    page.type('<#import "parts/section.htm">')
    page.after_run(before, "no run after the edit")
    page.click("#tabs button[data-index='2']")
    page.click("#editor")
    before = page.runs()
    page.type('<#define SECTION "News">')
    page.after_run(before, "no run after the new file's edit")
    check(page.js("playground.last.status") == 0 and
          "Home</a> | News" in page.js("document.getElementById('output').value"),
          "the added file did not mend the page")
    # Renamed, the file is no longer the one the page imports.
    page.click("#file-rename")
    page.js("document.getElementById('name-input').value = ''")
    before = page.runs()
    page.type("parts/renamed.htm")
    page.key("Enter", vk=13, text="\r")
    page.after_run(before, "no run after renaming a file")
    check(page.js("document.querySelector('#tabs [aria-selected=true]').textContent") == "parts/renamed.htm",
          "the tab does not show the new name")
    check(page.js("document.querySelector('#diagnostic button').textContent").startswith(
          'parts/nav.htm:1:1: error 2: cannot open "parts/section.htm"'),
          "the run does not miss the renamed file: %r" % page.js("document.getElementById('diagnostic').textContent"))
    before = page.runs()
    page.click("#file-remove")
    page.after_run(before, "no run after removing a file")
    check(page.js("playground.state.files.map(f => f.name).join(' ')") == "page.htm parts/nav.htm",
          "the file was not removed")
    print("a file added, written, renamed and removed under the tabs")

    # The cleaner modes side by side, each as the native program makes it.
    before = page.runs()
    page.js("(() => { const s = document.getElementById('example'); s.value = '2'; "
            "s.dispatchEvent(new Event('change')); })()")
    page.after_run(before, "no run after loading the cleaner example")
    source = page.js("playground.state.files[0].text").encode()
    modes = json.loads(page.js("JSON.stringify(Array.from(document.querySelectorAll('#modes figure'), "
                               "f => [f.querySelector('figcaption').textContent, f.querySelector('pre').textContent]))"))
    check([m[0] for m in modes] == ["default", "-fold", "-noclean"], "the modes are %r" % modes)
    for title, text in modes:
        extra = [] if title == "default" else [title.encode()]
        ref = native(vorlane, {b"page.htm": source}, [b"page.htm", b"out.htm"] + extra)
        check(text.encode() == ref[3][b"out.htm"], "%s is not the native output" % title)
    check(modes[0][1] != modes[1][1], "the default and -fold show the same output")
    print("the cleaner example: three modes, each the native program's bytes")

    # The messages control: English where the program knows -messages en,
    # Russian with a note where it does not.
    before = page.runs()
    page.js("(() => { const s = document.getElementById('opt-messages'); s.value = 'en'; "
            "s.dispatchEvent(new Event('change')); })()")
    page.after_run(before, "no run after the messages control")
    known = native(vorlane, {b"page.htm": source}, [b"page.htm", b"out.htm", b"-messages", b"en"])[0] == 0
    check(page.js("playground.last.status") == 0, "the page fails with English messages asked for")
    note = page.js("document.getElementById('extra').textContent")
    check(("no -messages option" in note) != known, "the note on -messages is wrong: %r" % note)
    check(page.js("document.getElementById('command').textContent").endswith(" -messages en") == known,
          "the command line does not show -messages en as it ran")
    print("messages in English: " + ("the program knows -messages en" if known else
                                     "the program rejects -messages en; the page runs without it and says so"))
    page.js("(() => { const s = document.getElementById('opt-messages'); s.value = 'ru'; "
            "s.dispatchEvent(new Event('change')); })()")

    # A shared link holds the files and options, and a new tab restores them.
    before = page.runs()
    page.click("#opt-fold")
    page.after_run(before, "no run after -fold")
    page.click("#share")
    page.wait("location.hash.length > 3", "the link is not in the address")
    link = page.js("location.href")
    check("#z=" in link, "the link is not compressed: %s" % link[:80])
    state = page.js("JSON.stringify([playground.state.files, document.getElementById('command').textContent, "
                    "document.getElementById('output').value])")
    again = Page(browser, link)
    try:
        restored = again.js("JSON.stringify([playground.state.files, document.getElementById('command').textContent, "
                            "document.getElementById('output').value])")
        check(restored == state, "the link did not restore the page: %s against %s" % (restored[:200], state[:200]))
        check(again.js("document.getElementById('compare').checked"), "the link lost the cleaner comparison")
    finally:
        again.close()
    print("a shared link of %d bytes restored the files and options in a new tab" % len(link))


def no_programs(page, vorlane, failures):
    # A program that cannot be found natively gives the same messages; the
    # browser's diagnostic line says why none can run there. Every command
    # that starts a program is checked.
    with open(os.path.join(HERE, "..", "editors", "language.json"), encoding="utf-8") as f:
        words = [w for w in json.load(f)["commands"] if w in ("exec", "capture")]
    for word in words:
        print("== %s in the browser" % word)
        files = {b"in.htm": b'<p>a</p><#' + word.encode() + b' "vorlane-no-such-program" (-x "y z")><p>b</p>'}
        args = [b"in.htm", b"out.htm"]
        got, ref = in_browser(page, files, args), native(vorlane, files, args)
        failures.check(got[0] == ref[0] == 1, "%s: status %d in the browser, %d natively" % (word, got[0], ref[0]))
        failures.check(got[1] == ref[1], "%s: the messages differ: %r against %r" % (word, got[1], ref[1]))
        failures.check(got[3] == ref[3], "%s: the files differ" % word)
        failures.check(ref[2].startswith(b"in.htm:1:9: error 16: cannot start program "),
                       "%s: the native diagnostic line is %r" % (word, ref[2]))
        failures.check(got[2] == ref[2][:-1] + b": programs cannot run in the browser\n",
                       "%s: the diagnostic line is %r" % (word, got[2]))
        print(got[2].decode().rstrip())
    if "exec" not in words:
        failures.append("editors/language.json has no exec")


def from_file(program, folder, failures):
    print("== opened from a file, in a browser that lets a page read files beside it")
    profile = tempfile.mkdtemp(prefix="vorlane-web-file-")
    browser = Browser(program, profile, ["--allow-file-access-from-files"])
    try:
        page = Page(browser, "file://" + os.path.join(folder, "index.html"))
        failures.check(page.js("playground.last.status") == 0 and
                       "<h1>Home</h1>" in page.js("document.getElementById('output').value"),
                       "the page opened from a file does not run")
        print("ran: %s" % page.js("document.getElementById('state').textContent"))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


def narrow(page, failures, shots):
    print("== at 1280 and 360 px")
    if shots:
        os.makedirs(shots, exist_ok=True)
    for width, height in ((1280, 860), (360, 740)):
        page.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 600)
        time.sleep(0.3)
        wide = page.js("document.documentElement.scrollWidth")
        failures.check(wide <= width, "at %d px the page is %d px wide" % (width, wide))
        if width == 360:
            left = page.js("Math.round(document.getElementById('frame').getBoundingClientRect().left)")
            failures.check(left < 40, "at 360 px the frame is not below the text (left %d)" % left)
        if shots:
            path = os.path.join(shots, "playground-%d.png" % width)
            page.screenshot(path, width, height)
            print("screenshot: %s" % path)


def timing(page, vorlane, failures):
    print("== a 20 KB page: window.vorlane.run (a fresh instance each) against a native process")
    part = ('<#define TITLE "Item %d">\n<div class="item">\n  <h2><#value TITLE></h2>\n'
            '  <p>Some   text of the item,   with <b>blanks</b> <i>between</i> tags.</p>\n</div>\n')
    page_text = "".join(part % i for i in range(200)).encode()
    page_text = page_text[:page_text.rfind(b"</div>\n", 0, 20480) + 7]
    files, args = {b"page.htm": page_text}, [b"page.htm", b"out.htm"]
    got = in_browser(page, files, args)
    ref = native(vorlane, files, args)
    failures.check(got == ref, "the 20 KB page differs between the browser and the native program")
    runs = 50
    ms = page.js("""(async () => {
      const files = {'page.htm': %s}, times = [];
      for (let i = 0; i < %d; ++i) {
        const t = performance.now();
        await vorlane.run({files, args: ['page.htm', 'out.htm']});
        times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      return times[times.length >> 1];
    })()""" % (json.dumps(page_text.decode()), runs), wait=True)
    work = tempfile.mkdtemp(prefix="vorlane-time-")
    try:
        with open(os.path.join(work, "page.htm"), "wb") as f:
            f.write(page_text)
        times = []
        for _ in range(runs):
            t = time.perf_counter()
            subprocess.run([vorlane, "page.htm", "out.htm"], cwd=work, check=True)
            times.append((time.perf_counter() - t) * 1000)
        times.sort()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("input %d bytes, output %d bytes, same bytes: %s" % (
        len(page_text), len(ref[3][b"out.htm"]), "yes" if got == ref else "no"))
    compile_ms = page.js("""(async () => {
      const bytes = await (await fetch('vorlane.wasm')).arrayBuffer();
      const t = performance.now();
      await WebAssembly.compile(bytes);
      return performance.now() - t;
    })()""", wait=True)
    print("median of %d: browser %.2f ms, native process %.2f ms (compiling the module, once per page: %.1f ms)"
          % (runs, ms, times[runs // 2], compile_ms))


def main():
    argv = sys.argv[1:]
    require = "--require" in argv
    argv = [a for a in argv if a != "--require"]
    shots = None
    if "--screenshots" in argv:
        i = argv.index("--screenshots")
        shots = os.path.abspath(argv[i + 1])
        del argv[i:i + 2]
    if len(argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    folder, vorlane = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    if not os.path.isfile(os.path.join(folder, "vorlane.wasm")):
        sys.exit("no playground in %s: build it with cmake --preset web && cmake --build --preset web" % folder)
    program = find_chromium()
    if not program:
        print("no chromium on PATH (Debian package chromium), nor in VORLANE_CHROMIUM")
        sys.exit(1 if require else 77)

    server = serve(folder)
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    profile = tempfile.mkdtemp(prefix="vorlane-web-profile-")
    failures = Failures()
    # The sandboxed frame stays in the page's process, where the frame tree
    # reaches it, rather than in one of its own.
    browser = Browser(program, profile, ["--disable-features=IsolateSandboxedIframes"])
    try:
        page = Page(browser, url)
        run_cases(page, vorlane, failures)
        drive_page(page, browser, url, vorlane, failures)
        no_programs(page, vorlane, failures)
        timing(page, vorlane, failures)
        shot = Page(browser, url)
        narrow(shot, failures, shots)
    finally:
        browser.close()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    from_file(program, folder, failures)
    if failures:
        print("FAILED: %d check(s)" % len(failures))
        sys.exit(1)
    print("every check holds")


if __name__ == "__main__":
    main()
