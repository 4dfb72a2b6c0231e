#!/usr/bin/env python3
"""The training run of the release build: runs an instrumented build of the
program on pages of every kind that bench/inputs.py makes, so that the
compiler learns which ways through the code are taken.

  bench/train.py PROGRAM FOLDER

The pages are made in FOLDER from other seeds than the benchmark's and
smaller (13 MB of pages in all), and the output is removed at the end. Every
run must succeed: a failing run would teach the compiler an error path.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402

SEED = 11


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    program, folder = os.path.abspath(argv[1]), argv[2]
    inputs.main(["", "plain", str(6 << 20), folder, str(SEED)])
    inputs.main(["", "tags", str(6 << 20), folder, str(SEED + 1)])
    inputs.main(["", "import", str(1 << 20), folder, str(SEED + 2)])
    page = open(os.path.join(folder, "plain.htm"), newline="").read(4096)
    inputs.write(os.path.join(folder, "small.htm"), page[:page.rfind("\n", 0, 2048) + 1])
    runs = [["plain.htm"], ["plain.htm", "-noclean"], ["tags.htm"], ["tags.htm", "-noclean"],
            ["import.htm"], ["small.htm"]]
    for run in runs:
        # The pages are larger than the default output limit.
        command = [program, run[0], "out.htm", "-maxout", "100000"] + run[1:]
        subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
    os.remove(os.path.join(folder, "out.htm"))


if __name__ == "__main__":
    main(sys.argv)
