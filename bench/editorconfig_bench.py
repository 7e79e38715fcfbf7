#!/usr/bin/env python3
"""What reading .editorconfig settings costs `pelmot --check` over a tree.

Makes 10 000 small documents in 100 directories, with an .editorconfig at the
top (root = true) and one in each directory, formats them with `pelmot -w`, then
times `pelmot --check TREE` in interleaved rounds three ways: with the
.editorconfig files, with them renamed away, and with --no-editorconfig. The
settings give the .xml files the default options, so that every run formats
every file whole and only the reading of settings differs. Prints the median
wall and CPU (user and system) times of each and the ratios of the first to the
others; on a busy machine the CPU times vary less.

Usage: bench/editorconfig_bench.py PATH_TO_PELMOT [--runs N] [--jobs N] [--dir DIR]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import make_corpora  # noqa: E402

DIRECTORIES = 100
FILES_PER_DIRECTORY = 100
TOP = """root = true

[*]
indent_style = space
indent_size = 2

[*.{xsl,xslt}]
pelmot_options = --preserve xsl:text --selfclose
"""
PER_DIRECTORY = """[*.xml]
insert_final_newline = false

[*.svg]
indent_size = 4
"""


def make_tree(root: Path) -> list:
    """The documents and the .editorconfig files; returns the paths of the latter."""
    rng = random.Random("editorconfig")
    configs = [root / ".editorconfig"]
    configs[0].write_text(TOP)
    for d in range(DIRECTORIES):
        directory = root / f"part{d:03}"
        directory.mkdir()
        (directory / ".editorconfig").write_text(PER_DIRECTORY)
        configs.append(directory / ".editorconfig")
        for f in range(FILES_PER_DIRECTORY):
            (directory / f"doc{f:03}.xml").write_bytes(make_corpora.small_document(rng))
    return configs


def timed(command: list) -> tuple:
    """(wall seconds, CPU seconds) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({process.returncode})")
    return elapsed, usage.ru_utime + usage.ru_stime


def rename_all(paths: list, suffix_from: str, suffix_to: str) -> None:
    for path in paths:
        os.rename(str(path) + suffix_from, str(path) + suffix_to)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("pelmot")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--jobs", help="passed to pelmot as -j")
    parser.add_argument("--dir", help="where to make the tree (default: a temporary directory)")
    args = parser.parse_args()
    pelmot = os.path.abspath(args.pelmot)
    with tempfile.TemporaryDirectory(dir=args.dir) as scratch:
        tree = Path(scratch) / "tree"
        tree.mkdir()
        configs = make_tree(tree)
        subprocess.run([pelmot, "-w", str(tree)], check=True)
        jobs = ["-j", args.jobs] if args.jobs else []
        check = [pelmot, "--check", *jobs, str(tree)]
        times = {"with .editorconfig": [], "without .editorconfig": [], "--no-editorconfig": []}
        timed(check)  # warms the page cache
        for _ in range(args.runs):
            times["with .editorconfig"].append(timed(check))
            rename_all(configs, "", ".off")
            times["without .editorconfig"].append(timed(check))
            rename_all(configs, ".off", "")
            times["--no-editorconfig"].append(timed(check[:2] + ["--no-editorconfig"] + check[2:]))
    files = DIRECTORIES * FILES_PER_DIRECTORY
    print(f"pelmot --check {' '.join(jobs)} over {files} files, medians of {args.runs} runs:")
    for k, kind in enumerate(("wall", "CPU")):
        medians = {name: statistics.median(v[k] for v in values) for name, values in times.items()}
        for name, median in medians.items():
            print(f"  {kind:4} {name:24} {median * 1000:8.1f} ms")
        base = medians["with .editorconfig"]
        for name in ("without .editorconfig", "--no-editorconfig"):
            print(f"  {kind:4} ratio with .editorconfig / {name}: {base / medians[name]:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
