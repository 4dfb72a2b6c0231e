#!/usr/bin/env python3
"""A page is never seen half-written.

  tests/atomic_test.py VORLANE [--show]

While a run waits for an "exec" that sleeps, a reader opens the output name
every millisecond: it must read the old page whole each time, until the run
ends and it reads the new page whole. A run ended by a signal it can catch
(SIGTERM, SIGINT, SIGHUP) leaves the old page and no file of its own; one
killed by SIGKILL leaves the old page too. A new page gets the permissions a
newly created file gets under the umask, and a page written over keeps its
own. Pipes and /dev/stdout are written directly; -test touches nothing. With --show every step is printed,
the folder's files before, during and after a killed run among them.
"""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

vorlane = os.path.abspath(sys.argv[1])
show = "--show" in sys.argv
failures = []

OLD = b"<p>the old page, whole</p>" * 200
NEW_SOURCE = b"<p>new</p>" * 300 + b'<#exec "sleep" "1">' + b"<p>end</p>"
NEW = b"<p>new</p>" * 300 + b"<p>end</p>"


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    elif show:
        print("ok: " + what)


def listing(folder):
    return sorted(os.listdir(folder))


class Reader(threading.Thread):
    """Reads the output name every millisecond and counts what it saw."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.seen = {}
        self.reads = 0
        self.stop = False

    def run(self):
        while not self.stop:
            try:
                with open(self.path, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                data = None
            key = "missing" if data is None else ("old" if data == OLD else "new" if data == NEW else "other %d bytes" % len(data))
            self.seen[key] = self.seen.get(key, 0) + 1
            self.reads += 1
            time.sleep(0.001)


def fresh():
    folder = tempfile.mkdtemp(prefix="vorlane-atomic-")
    with open(os.path.join(folder, "in.htm"), "wb") as f:
        f.write(NEW_SOURCE)
    with open(os.path.join(folder, "out.htm"), "wb") as f:
        f.write(OLD)
    return folder


def run_killed(sig):
    folder = fresh()
    out = os.path.join(folder, "out.htm")
    before = listing(folder)
    reader = Reader(out)
    reader.start()
    proc = subprocess.Popen([vorlane, "in.htm", "out.htm", "-noclean"], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            start_new_session=True)
    time.sleep(0.4)  # the run now waits for "sleep"
    during = listing(folder)
    proc.send_signal(sig)
    proc.wait()
    # The program started by "exec" is not this test's to leave behind.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    time.sleep(0.05)
    reader.stop = True
    reader.join()
    after = listing(folder)
    name = signal.Signals(sig).name
    if show:
        print("%s: files before %s, during %s, after %s" % (name, before, during, after))
        print("%s: %d reads of out.htm: %s" % (name, reader.reads, reader.seen))
    with open(out, "rb") as f:
        check(f.read() == OLD, "%s: the old page stays" % name)
    check(reader.seen == {"old": reader.reads}, "%s: every read showed the old page whole (%s)" % (name, reader.seen))
    check(any(n.startswith(".out.htm.") for n in during), "%s: the new page was written beside it" % name)
    if sig != signal.SIGKILL:
        check(after == before, "%s: no file of the run is left (%s)" % (name, after))
    subprocess.run(["rm", "-rf", folder])


def run_whole():
    folder = fresh()
    out = os.path.join(folder, "out.htm")
    reader = Reader(out)
    reader.start()
    status = subprocess.run([vorlane, "in.htm", "out.htm", "-noclean"], cwd=folder,
                            stdin=subprocess.DEVNULL).returncode
    time.sleep(0.05)
    reader.stop = True
    reader.join()
    if show:
        print("whole run: status %d, %d reads of out.htm: %s" % (status, reader.reads, reader.seen))
    check(status == 0, "whole run: status 0")
    check(set(reader.seen) == {"old", "new"}, "whole run: the reader saw only the old page and then the new one (%s)" % reader.seen)
    check(listing(folder) == ["in.htm", "out.htm"], "whole run: no file of the run is left")
    subprocess.run(["rm", "-rf", folder])


def run_modes():
    for mask, want in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
        folder = tempfile.mkdtemp(prefix="vorlane-atomic-")
        with open(os.path.join(folder, "in.htm"), "wb") as f:
            f.write(b"<p>x</p>")
        # A new page has the mode of a new file; an old page of another
        # mode keeps its own, as writing over it kept it.
        old = os.path.join(folder, "old.htm")
        with open(old, "wb") as f:
            f.write(b"old")
        oldMode = 0o600 if want != 0o600 else 0o640
        os.chmod(old, oldMode)
        for name, expected in (("new.htm", want), ("old.htm", oldMode)):
            subprocess.run([vorlane, "in.htm", name], cwd=folder, stdin=subprocess.DEVNULL,
                           preexec_fn=lambda: os.umask(mask))
            mode = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
            check(mode == expected, "umask %03o: %s has mode %03o, want %03o" % (mask, name, mode, expected))
        subprocess.run(["rm", "-rf", folder])


def run_special_outputs():
    # A pipe is written directly: the reader gets the page as it is written.
    folder = tempfile.mkdtemp(prefix="vorlane-atomic-")
    with open(os.path.join(folder, "in.htm"), "wb") as f:
        f.write(b"<p>piped</p>")
    fifo = os.path.join(folder, "pipe")
    os.mkfifo(fifo)
    proc = subprocess.Popen([vorlane, "in.htm", "pipe"], cwd=folder, stdin=subprocess.DEVNULL)
    with open(fifo, "rb") as f:
        got = f.read()
    check(proc.wait() == 0 and got == b"<p>piped</p>", "a named pipe is written directly")
    check(listing(folder) == ["in.htm", "pipe"], "no file beside a pipe")
    # /dev/stdout too.
    r = subprocess.run([vorlane, "in.htm", "/dev/stdout"], cwd=folder, stdin=subprocess.DEVNULL,
                       capture_output=True)
    check(r.returncode == 0 and r.stdout == b"<p>piped</p>", "/dev/stdout is written directly")
    # -test touches nothing.
    with open(os.path.join(folder, "out.htm"), "wb") as f:
        f.write(b"kept")
    os.utime(os.path.join(folder, "out.htm"), (1000000000, 1000000000))
    subprocess.run([vorlane, "in.htm", "out.htm", "-test"], cwd=folder, stdin=subprocess.DEVNULL)
    st = os.stat(os.path.join(folder, "out.htm"))
    check(st.st_mtime == 1000000000 and open(os.path.join(folder, "out.htm"), "rb").read() == b"kept",
          "-test touches nothing")
    check(listing(folder) == ["in.htm", "out.htm", "pipe"], "-test makes no file")
    subprocess.run(["rm", "-rf", folder])


run_whole()
for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
    run_killed(sig)
run_modes()
run_special_outputs()
if failures:
    print("%d checks failed" % len(failures))
    sys.exit(1)
print("all checks passed")
