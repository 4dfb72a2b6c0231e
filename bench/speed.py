#!/usr/bin/env python3
"""Times builds of vorlane against cat, cp and GNU m4, gpp and htp, in one run.

  bench/speed.py [--vorlane PATH[=LABEL]]... [--size BYTES] [--import-size BYTES]
                 [--runs N] [--peer-runs N] [--rounds R] [--site-pages N]
                 [--jobs N] [--dir FOLDER] [--json FILE]

The rows, each with its reference and its target:

  plain page      a plain page of --size bytes (default 200 MB), cleaner on,
                  against cat on it: at most 3 times cat
  -noclean        the same page with -noclean: at most 1.5 times cat
  tags            --size bytes of special tags without file access, against
                  the fastest of m4, gpp and htp on the same items in their
                  own syntax: at least 10 times as fast
  import mix      --import-size bytes (default 4 MB) of the tag mix with an
                  import every sixth line, against the fastest of the same
                  peers: at least 10 times as fast
  2 KB page       a real page: 2 KB of the Bash Reference Manual (Debian's
                  bash-doc) between an imported header and footer, against
                  cat on its source: at most 1.2 times cat
  20 KB, 200 KB   the same at 20 KB and 200 KB (no target; the ratio shown)
  -fold           each real page with -fold, against the default cleaner of
                  the first build on it, in at least 3 rounds: at most 1.1
                  times its time
  -sandbox        each real page with -sandbox, against the first build
                  that knows it without it, in at least 3 rounds: at most
                  1.15 times its time
  site            the --site-pages pages (default 2000) of bench/site built
                  from clean with make -j --jobs (default 4), against the same
                  make file copying each page with cp (no target)
  memory          the peak resident memory of one run of each vorlane
                  command above, under GNU time: under 16 MB

Inputs come from bench/inputs.py and bench/site/gen.sh into FOLDER (default
build/speed), each kind made again only when its size or its generator
changes. Before each timed run the outputs are removed (the --prepare of
hyperfine, untimed), and each row starts after a sync, so that the writes of
the row before drain outside it.

Only the ratios mean something, so the commands of a row are timed together:
on a shared machine one run of the same build can take a third longer than
the next. Each command runs --runs times (default 10; the real pages at
least 500, 300 and 200 times, as a run takes a millisecond or two) and its
median counts: the median of five moved the ratio of the page of tags by
more than a fifth from one call of this script to the next.

Several builds: --vorlane may be given more than once, PATH=LABEL naming a
build in the table (default: its file name); every row times every build.
So that they alternate while the machine's load changes, the runs of each
command are split into --rounds rounds (default 3 with more than one build,
else 1; at least one run each): in each round one hyperfine call runs all
commands of the row, the builds and the reference (and dd beside cat on the
plain page), in an order rotated from round to round, and each command's
median is taken over all its runs from all rounds (hyperfine's JSON "times").
The peers take tens of seconds a run on 200 MB: they are timed once per row,
after the builds' rounds, --peer-runs times each (default 3).

Output: one markdown table with a column per build (its time and ratio), the
reference, the target and whether each build meets it; --json FILE writes
every time and ratio for another script. Needs hyperfine, GNU time, make and
bash-doc, and m4, gpp and htp for the tag and import rows (a missing peer is
left out of them).
"""
import argparse
import hashlib
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import inputs  # noqa: E402

MAXOUT = ["-maxout", "2000000"]  # about 2 GB: large inputs stay under the limit
REAL = ((2000, 500), (20000, 300), (200000, 200))  # real page sizes, least runs
PEERS = ("m4", "gpp", "htp")


def digest(*paths):
    h = hashlib.sha256()
    for p in paths:
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def fresh(folder, name, want, make):
    """Runs `make` unless the stamp `name` in `folder` already holds `want`."""
    stamp = os.path.join(folder, name + ".stamp")
    if os.path.exists(stamp) and open(stamp).read() == want:
        return
    make()
    with open(stamp, "w") as f:
        f.write(want)


def make_inputs(folder, size, import_size, site_pages):
    os.makedirs(folder, exist_ok=True)
    gen = digest(inputs.__file__)

    def tags():
        # The same items in every syntax, for the peers.
        for syntax, text in inputs.mix_pages(size, False).items():
            inputs.write(os.path.join(folder, "tags." + syntax), text)

    def real():
        for n, _ in REAL:
            inputs.main(["", "real", str(n), folder])

    def site():
        # gen.sh adds pages and never removes any: a smaller site starts anew.
        shutil.rmtree(os.path.join(folder, "site"), ignore_errors=True)
        subprocess.run(["bash", os.path.join(HERE, "site", "gen.sh"),
                        os.path.join(folder, "site"), str(site_pages)], check=True)

    fresh(folder, "plain", "%d %s\n" % (size, gen),
          lambda: inputs.main(["", "plain", str(size), folder]))
    fresh(folder, "tags", "%d %s\n" % (size, gen), tags)
    fresh(folder, "import", "%d %s\n" % (import_size, gen),
          lambda: inputs.main(["", "import", str(import_size), folder]))
    fresh(folder, "real", "%s\n" % gen, real)
    site_gen = digest(os.path.join(HERE, "site", "gen.sh"), os.path.join(HERE, "site", "Makefile"))
    fresh(folder, "site", "%d %s\n" % (site_pages, site_gen), site)


def hyperfine(folder, runs, commands, prepare=None, warmup=1):
    """The times in seconds of each command, from one hyperfine call;
    `prepare` runs before each timed run, untimed."""
    export = os.path.join(folder, "hyperfine.json")
    cmd = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
           "--output", os.path.join(folder, "stdout.out"), "--export-json", export]
    if prepare:
        cmd += ["--prepare", prepare]
    # Its warnings of outliers would bury the table; they are shown when it fails.
    done = subprocess.run(cmd + [shlex.join(c) for c in commands], cwd=folder,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode:
        sys.exit(done.stderr)
    with open(export) as f:
        return [r["times"] for r in json.load(f)["results"]]


def shares(rounds, runs):
    """The runs of each round, `runs` in all and at least one a round."""
    return [max(1, runs // rounds + (r < runs % rounds)) for r in range(rounds)]


def in_rounds(folder, rounds, runs, commands, prepare=None):
    """The times of each command over `rounds` hyperfine calls that share its
    `runs` out (at least one each), the order of the commands rotated by one
    from each call to the next."""
    times = [[] for _ in commands]
    for r, n in enumerate(shares(rounds, runs)):
        order = list(range(len(commands)))
        k = r % len(order)
        order = order[k:] + order[:k]
        got = hyperfine(folder, n, [commands[i] for i in order], prepare)
        for i, t in zip(order, got):
            times[i] += t
    return times


def peak_rss_kb(command, cwd):
    """Peak resident memory of one run of `command`, in KB, as GNU time tells
    it (its own small fork is all it adds; a child of this script would
    carry the script's memory)."""
    report = os.path.join(cwd, "rss.txt")
    with open(os.devnull, "wb") as null:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=cwd,
                       stdout=null, check=True)
    return int(open(report).read().split()[-1])


def secs(t):
    return "%.3f s" % t if t >= 0.1 else "%.2f ms" % (t * 1e3)


def mb(n):
    return "%.0f MB" % (n / 1e6) if n >= 1e6 else "%.0f KB" % (n / 1e3)


def times_of(name, times):
    return {"name": name, "median": statistics.median(times), "runs": len(times),
            "times": times}


def parse_builds(specs):
    builds = []
    for s in specs:
        path, label = s, None
        if "=" in s and not os.path.exists(s):
            path, label = s.rsplit("=", 1)
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            sys.exit("no program at %s" % path)
        builds.append({"label": label or os.path.basename(path), "path": path})
    labels = [b["label"] for b in builds]
    if len(set(labels)) != len(labels):
        sys.exit("two builds share a label; name them with PATH=LABEL")
    return builds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vorlane", action="append", metavar="PATH[=LABEL]",
                    help="a build to time; may be given more than once "
                    "(default build/release/vorlane)")
    ap.add_argument("--size", type=int, default=200_000_000)
    ap.add_argument("--import-size", type=int, default=4_000_000)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--peer-runs", type=int, default=3)
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--site-pages", type=int, default=2000)
    ap.add_argument("--jobs", type=int, default=4, help="the -j of make for the site")
    ap.add_argument("--dir", default=os.path.join(HERE, "..", "build", "speed"))
    ap.add_argument("--json", metavar="FILE")
    a = ap.parse_args()
    builds = parse_builds(a.vorlane or [os.path.join(HERE, "..", "build", "release", "vorlane")])
    labels = [b["label"] for b in builds]
    rounds = a.rounds or (3 if len(builds) > 1 else 1)
    if min(a.runs, a.peer_runs, rounds, a.site_pages, a.jobs) < 1:
        sys.exit("--runs, --peer-runs, --rounds, --site-pages and --jobs take 1 or more")
    folder = os.path.abspath(a.dir)
    json_path = os.path.abspath(a.json) if a.json else None
    for tool in ("hyperfine", "make"):
        if not shutil.which(tool):
            sys.exit("%s is needed (Debian package %s)" % (tool, tool))
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time is needed (Debian package time)")
    make_inputs(folder, a.size, a.import_size, a.site_pages)
    size = os.path.getsize(os.path.join(folder, "plain.htm"))
    tags = os.path.getsize(os.path.join(folder, "tags.htm"))
    isize = os.path.getsize(os.path.join(folder, "import.htm"))
    site = os.path.join(folder, "site")

    rows = []
    measured = {b["label"]: [] for b in builds}  # label: (command, folder) of each run

    def row(key, work, runs, command, reference, target, prepare, others=(), least_rounds=1,
            takes=None):
        """Times every build's `command(path)` against `reference` (a name
        and a command) in rounds, with `others` (names and commands) beside
        them. `target` is None or (kind, value, text): "at most" compares the
        build's time to the reference's, "at least" the reference's to the
        build's. With `takes`, only the builds for which it holds are timed
        (an older build may not know an option); the others show no time."""
        os.sync()
        timed = [b for b in builds if takes is None or takes(b)]
        commands = [command(b["path"]) for b in timed]
        extra = [reference] + list(others)
        n = len(timed)
        times = in_rounds(folder, max(rounds, least_rounds), runs,
                          commands + [c for _, c in extra], prepare)
        for b, c in zip(timed, commands):
            measured[b["label"]].append((c, folder))
        by_label = {b["label"]: t for b, t in zip(timed, times[:n])}
        add_row(key, work, [by_label.get(b["label"]) for b in builds],
                times_of(reference[0], times[n]), target,
                [times_of(name, t) for (name, _), t in zip(others, times[n + 1:])])

    def add_row(key, work, times, ref, target, others=(), peers=()):
        r = {"key": key, "work": work, "reference": ref, "others": list(others),
             "peers": list(peers), "builds": []}
        if target:
            r["target"] = {"kind": target[0], "value": target[1], "text": target[2]}
        else:
            r["target"] = None
        faster = target is not None and target[0] == "at least"
        r["ratio"] = "reference / build" if faster else "build / reference"
        for b, t in zip(builds, times):
            if t is None:
                r["builds"].append({"label": b["label"], "median": None, "runs": 0, "times": [],
                                    "ratio": None, "met": None})
                continue
            m = statistics.median(t)
            e = {"label": b["label"], "median": m, "runs": len(t), "times": t,
                 "ratio": None, "met": None}
            if ref:
                e["ratio"] = ref["median"] / m if faster else m / ref["median"]
                if target:
                    e["met"] = e["ratio"] >= target[1] if faster else e["ratio"] <= target[1]
            r["builds"].append(e)
        rows.append(r)

    def against_cat(key, work, name, options, target):
        # cat may copy inside the kernel without reading a byte (coreutils
        # does, file to file); dd reads and writes every byte as we must.
        dd = ["dd", "if=" + name, "of=dd.out", "bs=128K", "status=none"]
        # hyperfine empties cat's output before each run, outside the
        # timing; the others' outputs are removed before each run for the
        # same reason: emptying a file of 200 MB frees its blocks, which can
        # cost as much as the copy.
        row(key, work, a.runs, lambda p: [p, name, "out.htm"] + MAXOUT + options,
            ("cat", ["cat", name]), ("at most", target, "at most %g times cat" % target),
            "rm -f out.htm dd.out", others=[("dd bs=128K", dd)])

    def against_peers(key, work, source, peers):
        """The builds on `source`.htm in rounds, then the peers on the same
        items once, --peer-runs times each."""
        os.sync()
        commands = [[b["path"], source + ".htm", "out.htm"] + MAXOUT for b in builds]
        times = in_rounds(folder, rounds, a.runs, commands, "rm -f out.htm")
        for b, c in zip(builds, commands):
            measured[b["label"]].append((c, folder))
        peers = [(p, c) for p, c in peers if shutil.which(c[0])]
        timed = []
        if peers:
            files = [os.path.join(folder, "%s.%s" % (source, p)) for p, _ in peers]
            for path in files:  # into the page cache, as the builds' input is
                with open(path, "rb") as f:
                    while f.read(1 << 24):
                        pass
            # A peer's run on the big inputs takes seconds: its start-up is
            # lost in it, and its input is read in above, so it needs no run
            # to warm up.
            warmup = 1 if max(os.path.getsize(p) for p in files) < 20_000_000 else 0
            # htp leaves an output newer than its input alone: every output
            # is removed before each run.
            got = hyperfine(folder, a.peer_runs, [c for _, c in peers],
                            "rm -f out.gpp out.htp", warmup)
            timed = [times_of(p, t) for (p, _), t in zip(peers, got)]
        ref = None
        if timed:
            best = min(timed, key=lambda p: p["median"])
            ref = dict(best, name="fastest peer (%s)" % best["name"])
        add_row(key, work, times, ref,
                ("at least", 10, "at least 10 times as fast"), peers=timed)

    def peer_commands(source):
        # m4 writes to its standard output, which hyperfine sends to a file.
        return [("m4", ["m4", "-P", source + ".m4"]),
                ("gpp", ["gpp", "-o", "out.gpp", source + ".gpp"]),
                ("htp", ["htp", source + ".htp", "out.htp"])]

    against_cat("plain", "plain %s page, cleaner on" % mb(size), "plain.htm", [], 3)
    against_cat("noclean", "the same with -noclean", "plain.htm", ["-noclean"], 1.5)
    against_peers("tags", "%s of tags without file access" % mb(tags), "tags",
                  peer_commands("tags"))
    against_peers("import", "%s tag mix, an import every sixth line" % mb(isize), "import",
                  peer_commands("import"))

    # A run takes a millisecond or two: only many of them give a steady
    # median. The output is removed before each run here too: ext4 writes a
    # file that was emptied and written again out at its close
    # (auto_da_alloc), which costs a third of a millisecond, more while the
    # big rows' writes drain, when the run's own open empties it. cat's
    # output is emptied by hyperfine, and cat's time is the same whether it
    # is emptied or removed.
    # The builds that know -fold; the first of them gives the default cleaner
    # its rows are timed against.
    folds = [b["path"] for b in builds
             if subprocess.run([b["path"], "real2000.htm", "out.htm", "-test", "-fold"],
                               cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL).returncode == 0]
    fold_reference = folds[0] if folds else builds[0]["path"]
    sandboxes = [b["path"] for b in builds
                 if subprocess.run([b["path"], "real2000.htm", "out.htm", "-test", "-sandbox"],
                                   cwd=folder, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL).returncode == 0]
    sandbox_reference = sandboxes[0] if sandboxes else builds[0]["path"]
    for n, least in REAL:
        name = "real%d.htm" % n
        target = ("at most", 1.2, "at most 1.2 times cat") if n == 2000 else None
        row("real%d" % n, "%s page" % mb(n), max(a.runs, least),
            lambda p, name=name: [p, name, "out.htm"], ("cat", ["cat", name]), target,
            "rm -f out.htm")
        # The cleaner that keeps a blank between tags, beside the default one:
        # two runs of the program, which alternate in rounds as builds do.
        row("real%d_fold" % n, "%s page, -fold" % mb(n), max(a.runs, least),
            lambda p, name=name: [p, name, "out.htm", "-fold"],
            ("default cleaner", [fold_reference, name, "out.htm"]),
            ("at most", 1.1, "at most 1.1 times the default cleaner"), "rm -f out.htm",
            least_rounds=3, takes=lambda b: b["path"] in folds)
        # The same page under -sandbox, where every file it names is looked
        # at where it really is, beside the same build without it.
        row("real%d_sandbox" % n, "%s page, -sandbox" % mb(n), max(a.runs, least),
            lambda p, name=name: [p, name, "out.htm", "-sandbox"],
            ("without -sandbox", [sandbox_reference, name, "out.htm"]),
            ("at most", 1.15, "at most 1.15 times without it"), "rm -f out.htm",
            least_rounds=3, takes=lambda b: b["path"] in sandboxes)

    # The site from clean, as bench/site/run.sh builds it: the same make file
    # with the program and with cp.
    make = ["make", "-C", site, "-j%d" % a.jobs]
    row("site", "site of %d pages, make -j%d from clean" % (a.site_pages, a.jobs), a.runs,
        lambda p: make + ["VORLANE=" + p], ("cp", make + ["PAGE=cp $< $@"]), None,
        shlex.join(["make", "-C", site, "clean"]))
    # Its memory is that of one page's run.
    for b in builds:
        measured[b["label"]][-1] = ([b["path"], "pages/p0001.htm", "rss.htm",
                                     "-depfile", "rss.d"], site)

    peaks = [max(peak_rss_kb(c, cwd) for c, cwd in measured[b["label"]]) for b in builds]
    rows.append({"key": "memory", "work": "peak resident memory, any vorlane command above",
                 "reference": None, "ratio": None,
                 "target": {"kind": "under", "value": 16 * 1024, "text": "under 16 MB"},
                 "builds": [{"label": b["label"], "peak_rss_kb": k, "met": k < 16 * 1024}
                            for b, k in zip(builds, peaks)]})

    print("%d round%s of hyperfine calls a row%s; %d runs of each command (of the real pages at "
          "least %s), %d of each peer" % (
              rounds, "s" if rounds > 1 else "", " (of the -fold rows 3)" if rounds < 3 else "",
              sum(shares(rounds, a.runs)),
              ", ".join(str(sum(shares(rounds, n))) for _, n in REAL), a.peer_runs))
    print()
    print("| work | %s | reference | target | met |" % " | ".join(labels))
    print("|---|%s---|---|---|" % ("---|" * len(builds)))
    for r in rows:
        if r["key"] == "memory":
            cells = ["%.1f MB" % (e["peak_rss_kb"] / 1024) for e in r["builds"]]
        else:
            cells = ["-" if e["median"] is None else
                     secs(e["median"]) + (" (%.2f)" % e["ratio"] if e["ratio"] is not None else "")
                     for e in r["builds"]]
        ref = "%s %s" % (r["reference"]["name"], secs(r["reference"]["median"])) \
            if r["reference"] else ""
        met = " / ".join("-" if e["met"] is None else "yes" if e["met"] else "NO"
                         for e in r["builds"])
        target = r["target"]["text"] if r["target"] else "none (shown)"
        print("| %s | %s | %s | %s | %s |" % (r["work"], " | ".join(cells), ref, target, met))
    print()
    print("A ratio is the build's time over the reference's, or for the rows against the")
    print("peers how many times as fast the build is as the fastest of them.")
    for r in rows:
        if r.get("peers"):
            print("%s: %s" % (r["work"], ", ".join("%s %s" % (p["name"], secs(p["median"]))
                                                  for p in r["peers"])))
        for o in r.get("others", []):
            print("%s: %s %s, %s" % (r["work"], o["name"], secs(o["median"]), ", ".join(
                "%s %.2f times it" % (e["label"], e["median"] / o["median"])
                for e in r["builds"] if e["median"] is not None)))

    if json_path:
        with open(json_path, "w") as f:
            json.dump({"settings": {"size": size, "tags": tags, "import": isize,
                                    "site_pages": a.site_pages, "jobs": a.jobs,
                                    "runs": a.runs, "peer_runs": a.peer_runs, "rounds": rounds},
                       "builds": builds, "rows": rows}, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
