#!/usr/bin/env python3
"""Measures the formatting engine on the 100 MB corpora against a previous binary.

For each corpus and mode (default and -c), in interleaved rounds: pelmot on all
threads (-j THREADS), pelmot -j 1, the previous binary as it is, and in the
default mode xmllint --format and xmlstarlet fo; cat on each corpus is the floor.
Each tool is started directly with standard output on /dev/null; the median wall
time is reported. Peak memory (GNU time %M) is measured in separate runs. The
three pelmot runs must write the same bytes. With --huge, a 3 GiB document must
be formatted under a 512 MiB address-space limit.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import make_corpora  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
GNU_TIME = "/usr/bin/time"
MIB = 1 << 20
CORPORA = ("text-rich-100mb", "attribute-heavy-100mb", "svg-100mb")
MODES = {"default": [], "-c": ["-c"]}
PELMOTS = ("all cores", "-j 1", "previous")  # the runs whose outputs must match
PEERS = {"xmllint": ["xmllint", "--format"], "xmlstarlet": ["xmlstarlet", "fo"]}
MIN_ALL_CORES = {"text-rich-100mb": 2.5, "attribute-heavy-100mb": 2.5, "svg-100mb": 1.8}
MIN_ONE_THREAD = 1.4
MEMORY_PER_THREAD = 32 * MIB
HUGE_LIMIT = 512 * MIB  # address space for the 3 GiB document


def commands(args, mode: str) -> dict:
    """Tool name -> argv without the file, for one mode."""
    flags = MODES[mode]
    tools = {"all cores": [args.pelmot, *flags, "-j", str(args.threads)],
             "-j 1": [args.pelmot, *flags, "-j", "1"],
             "previous": [args.previous, *flags]}
    if mode == "default":
        tools.update({name: argv for name, argv in PEERS.items() if name in args.peers})
        tools["cat"] = ["cat"]
    return tools


def timed(argv: list) -> float:
    start = time.perf_counter()
    status = subprocess.run(argv, stdout=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"engine_bench: {' '.join(argv)}: exit status {status}")
    return wall


def peak_kib(argv: list) -> int:
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name, *argv],
                       stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def output_digest(argv: list) -> str:
    digest = hashlib.sha256()
    with subprocess.Popen(argv, stdout=subprocess.PIPE) as process:
        while block := process.stdout.read(1 << 20):
            digest.update(block)
    if process.returncode != 0:
        sys.exit(f"engine_bench: {' '.join(argv)}: exit status {process.returncode}")
    return digest.hexdigest()


def first_line(argv: list) -> str:
    result = subprocess.run(argv, capture_output=True, text=True)
    return (result.stdout + result.stderr).strip().splitlines()[0]


def check_outputs(args, files: dict) -> None:
    """The three pelmot runs write the same bytes; also brings the inputs into the page cache."""
    failed = []
    for name, path in files.items():
        for mode in MODES:
            digests = {tool: output_digest([*argv, str(path)])
                       for tool, argv in commands(args, mode).items() if tool in PELMOTS}
            if len(set(digests.values())) != 1:
                failed.append(f"{name} ({mode}): "
                              + ", ".join(f"{t} {d[:12]}" for t, d in digests.items()))
    if failed:
        sys.exit("engine_bench: OUTPUTS DIFFER\n  " + "\n  ".join(failed))


def measure(args, files: dict) -> dict:
    """(corpus, mode, tool) -> median seconds over `runs` interleaved rounds."""
    times = {}
    for round_number in range(1, args.runs + 1):
        print(f"engine_bench: round {round_number} of {args.runs}", file=sys.stderr, flush=True)
        for name, path in files.items():
            for mode in MODES:
                for tool, argv in commands(args, mode).items():
                    times.setdefault((name, mode, tool), []).append(timed([*argv, str(path)]))
    return {key: statistics.median(runs) for key, runs in times.items()}


def measure_memory(args, files: dict, tiny: Path) -> dict:
    """(corpus, mode, tool) -> the largest peak in bytes over `runs` interleaved
    rounds, and ("start-up",) -> pelmot's on `<a/>`."""
    peaks = {}
    for _ in range(args.runs):
        runs = {("start-up",): [args.pelmot, "-j", str(args.threads), str(tiny)]}
        runs.update({(name, mode, tool): [*argv, str(path)]
                     for name, path in files.items() for mode in MODES
                     for tool, argv in commands(args, mode).items() if tool in PELMOTS})
        for key, argv in runs.items():
            peaks[key] = max(peaks.get(key, 0), peak_kib(argv) * 1024)
    return peaks


def mark(ok: bool) -> str:
    return "✓" if ok else "✗"


def time_table(args, times: dict) -> list:
    peers = [p for p in PEERS if p in args.peers]
    lines = ["| Corpus | mode | all cores s | -j 1 s | previous s | "
             + "".join(f"{p} s | " for p in peers)
             + "cat s | all cores × previous | -j 1 × previous | all cores × fastest peer "
             "| all cores / cat |",
             "|---|---|" + "--:|" * (len(peers) + 8)]
    for name in CORPORA:
        peer_times = [times[(name, "default", p)] for p in peers]
        cat = times[(name, "default", "cat")]
        for mode in MODES:
            t = {tool: times[(name, mode, tool)] for tool in PELMOTS}
            all_cores = t["previous"] / t["all cores"]
            one = t["previous"] / t["-j 1"]
            peer_ratio = f"{min(peer_times) / t['all cores']:.1f}" if peer_times else "–"
            cells = [f"{t[k]:.3f}" for k in t] + [f"{p:.3f}" for p in peer_times] + [f"{cat:.3f}"]
            cells += [f"{all_cores:.2f} {mark(all_cores >= MIN_ALL_CORES[name])}",
                      f"{one:.2f} {mark(one >= MIN_ONE_THREAD)}", peer_ratio,
                      f"{t['all cores'] / cat:.1f}"]
            lines.append(f"| {name} | {mode} | " + " | ".join(cells) + " |")
    return lines


def memory_table(args, peaks: dict) -> list:
    startup = peaks[("start-up",)]
    limit = args.threads * MEMORY_PER_THREAD
    lines = ["| Corpus | mode | all cores MiB | -j 1 MiB | previous MiB "
             "| all cores above start-up MiB |",
             "|---|---|--:|--:|--:|--:|"]
    for name in CORPORA:
        for mode in MODES:
            p = {tool: peaks[(name, mode, tool)] for tool in PELMOTS}
            above = max(0, p["all cores"] - startup)
            lines.append(f"| {name} | {mode} | " + " | ".join(f"{v / MIB:.1f}" for v in p.values())
                         + f" | {above / MIB:.1f} {mark(above <= limit)} |")
    return lines


def write_huge(source: Path, path: Path) -> None:
    """The body of `source` (inside its root element) repeated inside one root
    until the file is at least 3 GiB, copied in blocks."""
    opening, closing = make_corpora.ROOT_OPEN, make_corpora.ROOT_CLOSE
    body = source.stat().st_size - len(opening) - len(closing)
    with open(source, "rb") as src, open(path, "wb") as out:
        out.write(opening)
        while out.tell() + len(closing) < 3 * make_corpora.GIB:
            src.seek(len(opening))
            left = body
            while left > 0:
                block = src.read(min(left, 1 << 24))
                out.write(block)
                left -= len(block)
        out.write(closing)


def huge_run(args, source: Path) -> tuple:
    """(report line, whether pelmot succeeded) for the 3 GiB document, deleted afterwards."""
    path = args.corpora / "engine-bench-3gib.xml"
    disk = os.statvfs(args.corpora)
    free = disk.f_bavail * disk.f_frsize
    if free < 3.5 * make_corpora.GIB:
        return f"3 GiB document: not run, {free / make_corpora.GIB:.1f} GiB free", True
    try:
        print("engine_bench: writing the 3 GiB document", file=sys.stderr, flush=True)
        write_huge(source, path)
        size = path.stat().st_size
        argv = ["prlimit", f"--as={HUGE_LIMIT}", args.pelmot, "-j", str(args.threads), str(path)]
        start = time.perf_counter()
        status = subprocess.run(argv, stdout=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
    finally:
        path.unlink(missing_ok=True)
    return (f"3 GiB document ({size / make_corpora.GIB:.2f} GiB, {source.stem}'s body repeated), "
            f"`prlimit --as={HUGE_LIMIT} pelmot -j {args.threads} FILE`: "
            + (f"{wall:.2f} s ✓" if status == 0 else f"exit status {status} ✗")), status == 0


def report(args, times: dict, peaks: dict, loads: tuple) -> str:
    versions = [f"{first_line([args.pelmot, '--version'])} ({args.pelmot})",
                f"previous {first_line([args.previous, '--version'])} ({args.previous})"]
    if "xmllint" in args.peers:
        versions.append(first_line(["xmllint", "--version"]))
    if "xmlstarlet" in args.peers:
        versions.append(f"xmlstarlet {first_line(['xmlstarlet', '--version'])}")
    missing = [p for p in PEERS if p not in args.peers]
    targets = ", ".join(f"{ratio} on {name.removesuffix('-100mb')}"
                        for name, ratio in MIN_ALL_CORES.items())
    return "\n".join([
        "## Engine against the previous binary", "",
        f"Machine: {os.cpu_count()} cores, {args.threads} threads used; load average (1 min) "
        f"{loads[0]:.2f} before and {loads[1]:.2f} after. Versions: {'; '.join(versions)}."
        + (f" Not measured: {', '.join(missing)}." if missing else ""), "",
        f"Median wall time of {args.runs} interleaved runs, standard output on /dev/null; the "
        "outputs of all cores, -j 1 and the previous binary are identical. × previous: the "
        f"previous binary's time over pelmot's (targets: all cores at least {targets}; -j 1 at "
        f"least {MIN_ONE_THREAD}). The peers run in the default mode only and are compared with "
        "both modes; / cat: pelmot's time over cat's.", "",
        *time_table(args, times), "",
        f"Peak resident memory (GNU time %M), the largest of {args.runs} runs. pelmot's start-up "
        f"peak (`<a/>`, -j {args.threads}): {peaks[('start-up',)] / MIB:.1f} MiB; target above "
        f"it: at most {args.threads} × 32 MiB = {args.threads * MEMORY_PER_THREAD // MIB} MiB.", "",
        *memory_table(args, peaks), ""])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pelmot", required=True, help="the binary measured")
    parser.add_argument("--previous", required=True, help="the binary before the change")
    parser.add_argument("--corpora", type=Path, default=make_corpora.DEFAULT_DIR,
                        help="where the 100 MB corpora are, made when missing")
    parser.add_argument("--runs", type=int, default=5, help="rounds, at least 5 (default 5)")
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)),
                        help="threads for pelmot -j (default: the cores this process may use)")
    parser.add_argument("--huge", action="store_true",
                        help="also format a 3 GiB document under a 512 MiB address-space limit")
    parser.add_argument("--out", type=Path, help="also write the report to this file")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    args.pelmot, args.previous = (str(Path(p).resolve()) for p in (args.pelmot, args.previous))

    files = {name: args.corpora / f"{name}.xml" for name in CORPORA}
    packages = ["time", "libxml2-utils", "xmlstarlet"]
    if not all(path.exists() for path in files.values()):
        packages += [package for package, _ in make_corpora.SOURCES.values()]
    if subprocess.run([str(REPO / "scripts" / "install-deps"), *packages],
                      stdout=sys.stderr).returncode != 0:
        print("engine_bench: some packages could not be installed", file=sys.stderr)
    if not Path(GNU_TIME).exists():
        sys.exit("engine_bench: GNU time is missing: scripts/install-deps time")
    make_corpora.make(args.corpora, None, huge=False, force=False, names=set(CORPORA))
    args.peers = [name for name, argv in PEERS.items() if shutil.which(argv[0])]

    load_before = os.getloadavg()[0]
    print("engine_bench: checking outputs", file=sys.stderr, flush=True)
    check_outputs(args, files)
    times = measure(args, files)
    with tempfile.TemporaryDirectory() as scratch:
        tiny = Path(scratch) / "one-element.xml"
        tiny.write_bytes(b"<a/>\n")
        peaks = measure_memory(args, files, tiny)
    huge, huge_ok = huge_run(args, files["text-rich-100mb"]) if args.huge else ("", True)
    text = report(args, times, peaks, (load_before, os.getloadavg()[0]))
    text += f"\n{huge}\n" if huge else ""
    print(text)
    if args.out:
        args.out.write_text(text)
    if not huge_ok:
        sys.exit("engine_bench: the 3 GiB document failed under the address-space limit")


if __name__ == "__main__":
    main()
