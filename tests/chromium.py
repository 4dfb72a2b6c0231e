"""Headless Chromium spoken to over its DevTools pipe, with Python's standard
library only: the browser of the rendered checks and of the playground's
tests. The browser is `chromium` on PATH, or the program that
VORLANE_CHROMIUM names.
"""
import fcntl
import json
import os
import select
import shutil
import subprocess
import time

TIMEOUT = 60  # seconds for the browser to answer at all


def find_chromium():
    """The browser to run, or None."""
    return os.environ.get("VORLANE_CHROMIUM") or shutil.which("chromium")


class Browser:
    """Headless Chromium, spoken to through --remote-debugging-pipe: JSON
    messages ended by a NUL byte, read by it on its descriptor 3 and written
    on its descriptor 4."""

    def __init__(self, program, profile, extra=()):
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
                "--user-data-dir=" + profile] + list(extra)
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

    def shown(self, url, expression):
        """The JSON value of `expression` in the page at `url`, once loaded."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.navigate", session, url=url)
        deadline = time.monotonic() + TIMEOUT
        while self.evaluate(session, "location.href + ' ' + document.readyState") != \
                url + " complete":
            if time.monotonic() > deadline:
                raise RuntimeError("the page did not load: " + url)
            time.sleep(0.05)
        shown = json.loads(self.evaluate(session, expression))
        self.call("Target.closeTarget", targetId=target)
        return shown

    def evaluate(self, session, expression, wait=False):
        """The value of `expression` in the page; with `wait`, of the promise
        it gives."""
        result = self.call("Runtime.evaluate", session, expression=expression,
                           returnByValue=True, awaitPromise=wait)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")  # none for undefined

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
