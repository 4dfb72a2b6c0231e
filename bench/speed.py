#!/usr/bin/env python3
"""Times vorlane against cat and against GNU m4, gpp and htp, in one run.

  bench/speed.py [--vorlane PATH] [--size BYTES] [--import-size BYTES]
                 [--runs N] [--dir FOLDER]

Inputs come from bench/inputs.py into FOLDER (default build/speed) and are
made again only when their size changes. Every row is one hyperfine call
with all its commands, so the figures of a row share the machine's state;
only the ratios mean something. Beside cat, the rows against it also time
dd, a copy that reads and writes every byte in user space. Each command runs
--runs times (default 10) and its median counts: on a shared machine one run
of the same build can take a third longer than the next, and the median of
five moved the ratio of the page of tags by more than a fifth from one call
of this script to the next. Needs hyperfine and GNU time, and m4, gpp and htp
for the import row (a missing peer is left out of it).
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inputs  # noqa: E402

MAXOUT = ["-maxout", "2000000"]  # about 2 GB: large inputs stay under the limit


def make_inputs(folder, size, import_size):
    # The inputs are made again when their sizes or their generator change.
    stamp = os.path.join(folder, "sizes")
    with open(inputs.__file__, "rb") as f:
        generator = hashlib.sha256(f.read()).hexdigest()[:16]
    want = "%d %d %s\n" % (size, import_size, generator)
    if os.path.exists(stamp) and open(stamp).read() == want:
        return
    os.makedirs(folder, exist_ok=True)
    inputs.main(["", "plain", str(size), folder])
    inputs.main(["", "tags", str(size), folder])
    inputs.main(["", "import", str(import_size), folder])
    page = open(os.path.join(folder, "plain.htm"), newline="").read(2048 + 512)
    inputs.write(os.path.join(folder, "small.htm"), page[:page.rfind("\n", 0, 2048) + 1])
    with open(stamp, "w") as f:
        f.write(want)


def hyperfine(folder, runs, commands, prepare=None):
    """Medians in seconds, one per command, from one hyperfine run; `prepare`
    runs before each timed run, untimed."""
    export = os.path.join(folder, "hyperfine.json")
    cmd = ["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(runs),
           "--output", os.path.join(folder, "stdout.out"), "--export-json", export]
    if prepare:
        cmd += ["--prepare", prepare]
    subprocess.run(cmd + [" ".join(c) for c in commands], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    with open(export) as f:
        return [r["median"] for r in json.load(f)["results"]]


def peak_rss_kb(folder, command):
    """Peak resident memory of one run of `command`, in KB, as GNU time tells
    it (its own small fork is all it adds; a child of this script would
    carry the script's memory)."""
    report = os.path.join(folder, "rss.txt")
    with open(os.devnull, "wb") as null:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=folder,
                       stdout=null, check=True)
    return int(open(report).read().split()[-1])


def secs(t):
    return "%.3f s" % t if t >= 0.1 else "%.2f ms" % (t * 1e3)


def mb(n):
    return "%.0f MB" % (n / 1e6) if n >= 1e6 else "%.0f KB" % (n / 1e3)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vorlane", default=os.path.join(HERE, "..", "build", "release", "vorlane"))
    ap.add_argument("--size", type=int, default=200_000_000)
    ap.add_argument("--import-size", type=int, default=4_000_000)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--dir", default=os.path.join(HERE, "..", "build", "speed"))
    a = ap.parse_args()
    folder = os.path.abspath(a.dir)
    vorlane = os.path.abspath(a.vorlane)
    if not shutil.which("hyperfine") or not os.path.exists("/usr/bin/time"):
        sys.exit("hyperfine and GNU time are needed (Debian packages hyperfine, time)")
    make_inputs(folder, a.size, a.import_size)
    size = os.path.getsize(os.path.join(folder, "plain.htm"))
    tags = os.path.getsize(os.path.join(folder, "tags.htm"))
    isize = os.path.getsize(os.path.join(folder, "import.htm"))

    rows = []  # work, vorlane time, reference, reference time, ratio, target, met

    copies = []  # work, vorlane time, time of a copy through user space

    def against_cat(work, name, options, target):
        run = [vorlane, name, "out.htm"] + MAXOUT + options
        # cat may copy inside the kernel without reading a byte (coreutils
        # does, file to file); dd reads and writes every byte as we must.
        dd = ["dd", "if=" + name, "of=dd.out", "bs=128K", "status=none"]
        # hyperfine empties cat's output before each run, outside the
        # timing; the others' outputs are removed before each run for the
        # same reason: emptying a file of 200 MB frees its blocks, which can
        # cost as much as the copy.
        t, c, d = hyperfine(folder, a.runs, [run, ["cat", name], dd], "rm -f out.htm dd.out")
        rows.append((work, t, "cat", c, t / c, "at most %.1f times cat" % target, t / c <= target))
        copies.append((work, t, d))
        return run

    measured = [
        against_cat("plain %s page, cleaner on" % mb(size), "plain.htm", [], 3),
        against_cat("the same with -noclean", "plain.htm", ["-noclean"], 1.5),
        against_cat("%s of tags without file access" % mb(tags), "tags.htm", [], 5),
    ]

    run = [vorlane, "import.htm", "out.htm"] + MAXOUT
    peers = [(p, c) for p, c in (("m4", ["m4", "-P", "-o", "out.m4", "import.m4"]),
                                 ("gpp", ["gpp", "-o", "out.gpp", "import.gpp"]),
                                 ("htp", ["htp", "-q", "import.htp", "out.htp"]))
             if shutil.which(c[0])]
    times = hyperfine(folder, a.runs, [run] + [c for _, c in peers])
    peer_times = list(zip([p for p, _ in peers], times[1:]))
    if peer_times:
        best, bt = min(peer_times, key=lambda pt: pt[1])
        rows.append(("%s tag mix, an import every sixth line" % mb(isize), times[0],
                     "fastest peer (%s)" % best, bt, bt / times[0], "at least 10 times as fast",
                     bt / times[0] >= 10))
    measured.append(run)

    small = [vorlane, "small.htm", "out.htm"]
    # A run takes about a millisecond: only many of them give a steady median.
    # The output is removed before each run here too: ext4 writes a file that
    # was emptied and written again out at its close (auto_da_alloc), which
    # costs a third of a millisecond, more while the big rows' writes drain,
    # when the run's own open empties it. cat's output is emptied by
    # hyperfine, and cat's time is the same whether it is emptied or removed.
    t, c = hyperfine(folder, max(a.runs, 500), [small, ["cat", "small.htm"]],
                     "rm -f out.htm")
    rows.append(("one run on a 2 KB page", t, "cat", c, t / c, "at most 1.2 times cat", t / c <= 1.2))
    measured.append(small)

    rss = max(peak_rss_kb(folder, r) for r in measured)
    rows.append(("peak resident memory, any input above", None, None, None, None,
                 "under 16 MB", rss < 16 * 1024, rss))

    print("| work | vorlane | reference | ratio | target | met |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        if r[1] is None:
            print("| %s | %.1f MB | | | %s | %s |" % (r[0], r[7] / 1024, r[5], "yes" if r[6] else "NO"))
            continue
        print("| %s | %s | %s %s | %.2f | %s | %s |" % (
            r[0], secs(r[1]), r[2], secs(r[3]), r[4], r[5], "yes" if r[6] else "NO"))
    for p, pt in peer_times:
        print("import mix: %s %s, %.1f times the time of vorlane" % (p, secs(pt), pt / times[0]))
    for work, t, d in copies:
        print("%s: dd bs=128K %s, vorlane %.2f times it" % (work, secs(d), t / d))


if __name__ == "__main__":
    main()
