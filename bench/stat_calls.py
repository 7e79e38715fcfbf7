#!/usr/bin/env python3
"""What `pelmot -w` asks the file system per file of a tree: stat-family calls
(stat, lstat, fstat, newfstatat, statx) counted by strace over a tree of
10 000 small documents in 100 directories, half of them formatted already.
Usage: bench/stat_calls.py PELMOT [--files N]"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

FORMATTED = b"<r>\n  <a>x</a>\n</r>"
UNFORMATTED = b"<r><a>x</a></r>"


def make_tree(top, files):
    for i in range(files):
        directory = os.path.join(top, f"part{i % 100:03d}")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, f"doc{i:05d}.xml"), "wb") as f:
            f.write(FORMATTED if i % 2 else UNFORMATTED)


def stat_calls(pelmot, top):
    with tempfile.NamedTemporaryFile() as log:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=%%stat", "-o", log.name,
                        pelmot, "-w", "-j", "1", top], check=True)
        summary = open(log.name).read()
    # "% time  seconds  usecs/call  calls  [errors]  total"
    [total] = [line.split() for line in summary.splitlines() if line.endswith(" total")]
    return int(total[3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pelmot")
    parser.add_argument("--files", type=int, default=10000)
    args = parser.parse_args()
    if shutil.which("strace") is None:
        sys.exit("stat_calls.py: strace is missing (scripts/install-deps strace)")
    with tempfile.TemporaryDirectory() as top:
        make_tree(top, args.files)
        calls = stat_calls(os.path.abspath(args.pelmot), top)
    print(f"pelmot -w over {args.files} files, half formatted: {calls} stat-family calls, "
          f"{calls / args.files:.2f} per file (start-up and directories included)")


if __name__ == "__main__":
    main()
