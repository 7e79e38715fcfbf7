#!/usr/bin/env python3
"""Benchmarks the pelmot command and writes docs/PERFORMANCE.md and docs/throughput.png.

Builds a Release binary in build-bench/ (--build), makes the corpora there if
missing (bench/make_corpora.py), then runs, for every input, `pelmot FILE`,
`pelmot -c FILE` and `cat FILE` (the floor), each with standard output on
/dev/null, interleaved over several rounds; on the real corpora also the peers
`xmllint --format` and `xmlstarlet fo`, and on the 1 MB and 10 MB ones prettier
with @prettier/plugin-xml (installed with npm into BUILD/npm), in the same rounds.
Reports the median wall time, throughput in MB of input per second
(1 MB = 1 000 000 bytes), peak resident memory (GNU time's %M) above pelmot's
start-up peak, pelmot's time over cat's and its speed-up over the fastest of
xmllint and xmlstarlet.
For adversarial inputs it also reports the time per MB of input plus output
against the text-rich corpus's. On a tree of 10 000 small documents it runs
`pelmot -w` and `pelmot --check` with one thread and with two, and reports the
speed-up. Finally runs the stage micro-benchmarks
(build-bench/bench/pelmot_stages_bench).
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import make_corpora  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
DEFAULT_BUILD = REPO / "build-bench"
MB = 1_000_000
MIB = 1 << 20
GNU_TIME = "/usr/bin/time"

# Targets checked against each row.
MAX_CAT_RATIO = {"pelmot default": 8.0, "pelmot -c": 5.0}  # wall time over cat's
MAX_MEMORY_ABOVE_STARTUP = 32 * MIB  # peak resident memory above pelmot's start-up peak
MAX_ADVERSARIAL_RATIO = 3.0  # adversarial time per MB (in + out) over text-rich's
MIN_PEER_SPEEDUP = 10.0    # over the fastest of FAST_PEERS, per mode (wall time)
MIN_THREAD_SPEEDUP = 1.8   # a tree formatted with -j 2 against -j 1 (wall time)

MODES = {"default": [], "-c": ["-c"]}

# Other formatters, run on the real corpora of PEER_SIZES only; prettier, which
# takes minutes and gigabytes at 100 MB, on those of PRETTIER_SIZES.
PEERS = ("xmllint", "xmlstarlet", "prettier")
FAST_PEERS = ("xmllint", "xmlstarlet")
PEER_SIZES = ("1mb", "10mb", "100mb")
PRETTIER_SIZES = ("1mb", "10mb")
PRETTIER_PACKAGES = ("prettier", "@prettier/plugin-xml")
# Run on the small-tree directory, which is already formatted: -w rewrites every
# file with the same bytes, --check finds nothing to list.
THREAD_COUNTS = (1, 2)
TREE_MODES = {f"{mode} -j {n}": [mode, "-j", str(n)]
              for mode in ("-w", "--check") for n in THREAD_COUNTS}


@dataclass
class Job:
    """One input, with the runs of every tool on it."""
    name: str
    group: str
    path: Path
    description: str = ""
    compress_only: bool = False
    largest_token: int = 0  # bytes the reading window must grow to hold
    size: int = 0
    files: int = 1
    output_size: dict = field(default_factory=dict)   # mode -> bytes
    times: dict = field(default_factory=dict)         # tool -> [seconds]
    cpu: dict = field(default_factory=dict)           # tool -> [CPU seconds]
    peaks: dict = field(default_factory=dict)         # tool -> [KiB]
    failed: dict = field(default_factory=dict)        # tool -> reason
    peers: tuple = ()                                 # peer tools run on it

    def tools(self):
        if self.group == "tree":
            return [f"pelmot {m}" for m in TREE_MODES]
        modes = ["-c"] if self.compress_only else list(MODES)
        return [f"pelmot {m}" for m in modes] + ["cat", *self.peers]


@dataclass
class Peers:
    """The command line of each peer found, and why each other one is missing."""
    argv: dict = field(default_factory=dict)     # peer -> argv without the file
    missing: dict = field(default_factory=dict)  # peer -> reason
    versions: dict = field(default_factory=dict)  # peer -> version line


def argv_of(tool: str, binary: Path, path: Path, peers: Peers | None = None) -> list:
    if tool == "cat":
        return ["cat", str(path)]
    if tool in PEERS:
        return [*peers.argv[tool], str(path)]
    mode = tool.removeprefix("pelmot ")
    return [str(binary), *{**MODES, **TREE_MODES}[mode], str(path)]


def run_measured(argv: list, timeout: float, scratch: Path, stdout=None):
    """Runs argv under GNU time; returns (wall seconds, peak KiB, exit status,
    CPU seconds), or None when it ran past `timeout` (its process group is then
    killed). GNU time's report goes to a file in `scratch`."""
    with tempfile.NamedTemporaryFile("r", dir=scratch, prefix="time-", delete=True) as peak_file:
        out = stdout if stdout is not None else subprocess.DEVNULL
        start = time.perf_counter()
        process = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", peak_file.name, *argv],
                                   stdout=out, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        timer = threading.Timer(timeout, os.killpg, (process.pid, signal.SIGKILL))
        timer.start()
        # wait4 reports the child's CPU time with that of the children it waited for.
        _, wait_status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        if wall >= timeout or process.returncode == -signal.SIGKILL:
            return None
        text = peak_file.read().strip().splitlines()
        peak = int(text[-1]) if text and text[-1].isdigit() else 0
        return wall, peak, process.returncode, usage.ru_utime + usage.ru_stime


def first_line(argv: list) -> str:
    try:
        result = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    lines = (result.stdout + result.stderr).strip().splitlines()
    return lines[0].strip() if lines else ""


def prettier_argv(npm_dir: Path, install: bool) -> tuple:
    """(argv without the file, None) for prettier with its XML plugin under
    `npm_dir`, installed there with npm when missing and `install` is set;
    (None, reason) when it cannot be run."""
    modules = npm_dir / "node_modules"
    script = modules / "prettier" / "bin" / "prettier.cjs"
    plugin = modules / "@prettier" / "plugin-xml" / "src" / "plugin.js"
    if not (script.exists() and plugin.exists()):
        if not install:
            return None, f"not installed in {npm_dir}"
        if shutil.which("npm") is None:
            return None, "could not be installed: npm is missing"
        print(f"run.py: npm install --prefix {npm_dir} {' '.join(PRETTIER_PACKAGES)}", flush=True)
        npm_dir.mkdir(parents=True, exist_ok=True)
        try:
            result = subprocess.run(["npm", "install", "--prefix", str(npm_dir), "--no-audit",
                                     "--no-fund", *PRETTIER_PACKAGES],
                                    capture_output=True, text=True, timeout=600)
            error = [line for line in result.stderr.splitlines() if "error" in line][:1] \
                or [f"exit status {result.returncode}"] if result.returncode else None
        except (OSError, subprocess.TimeoutExpired) as e:
            error = [str(e)]
        if error is not None or not (script.exists() and plugin.exists()):
            return None, "could not be installed with npm" + (f" ({error[0]})" if error else "")
    if shutil.which("node") is None:
        return None, "node is missing"
    # The plugin is named by its path: prettier resolves a bare name from the
    # working directory. No configuration or ignore file of the checkout applies
    # (its .gitignore would make prettier skip every file under build-bench/).
    return ["node", str(script), f"--plugin={plugin}", "--no-config", "--no-editorconfig",
            "--ignore-path=/dev/null", "--parser", "xml"], None


def find_peers(build_dir: Path, scratch: Path, install: bool) -> Peers:
    """The peers that run and format a small document; bench/run installs
    xmllint and xmlstarlet (Debian packages), prettier is installed here."""
    peers = Peers()
    for name, argv, package in (("xmllint", ["xmllint", "--format"], "libxml2-utils"),
                                ("xmlstarlet", ["xmlstarlet", "fo"], "xmlstarlet")):
        if shutil.which(argv[0]) is None:
            peers.missing[name] = f"not installed (Debian package {package})"
        else:
            peers.argv[name] = argv
    argv, reason = prettier_argv(build_dir / "npm", install)
    if argv is None:
        peers.missing["prettier"] = reason
    else:
        peers.argv["prettier"] = argv
    sample = scratch / "peer-sample.xml"
    sample.write_text('<a><b c="d">e</b><f/></a>\n')
    for name in list(peers.argv):
        try:
            result = subprocess.run([*peers.argv[name], str(sample)], capture_output=True,
                                    timeout=120)
            ok = result.returncode == 0 and b"<b" in result.stdout
        except (OSError, subprocess.TimeoutExpired):
            ok = False
        if not ok:
            peers.missing[name] = "installed but does not format a small document"
            del peers.argv[name]
    sample.unlink()
    if "xmllint" in peers.argv:
        peers.versions["xmllint"] = first_line(["xmllint", "--version"])
    if "xmlstarlet" in peers.argv:
        peers.versions["xmlstarlet"] = "xmlstarlet " + first_line(["xmlstarlet", "--version"])
    if "prettier" in peers.argv:
        npm_dir = build_dir / "npm" / "node_modules"
        versions = [f"{p} {json.loads((npm_dir / p / 'package.json').read_text())['version']}"
                    for p in PRETTIER_PACKAGES]
        peers.versions["prettier"] = ", ".join(versions) + f" on node {first_line(['node', '--version'])}"
    for name, reason in peers.missing.items():
        print(f"run.py: peer {name}: {reason}", flush=True)
    return peers


def build(build_dir: Path, jobs: int) -> Path:
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                    "-DPELMOT_BUILD_BENCH=ON", "-DPELMOT_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j", str(jobs),
                    "--target", "pelmot_exe", "pelmot_stages_bench"], check=True)
    return build_dir / "pelmot"


def make_jobs(corpora: Path, huge: bool, peers: tuple = ()) -> list:
    """Every input, not yet measured: the files may still have to be made."""
    jobs = []
    for name, path in make_corpora.corpus_files(corpora).items():
        size = name.rsplit("-", 1)[-1]
        on_peers = [peer for peer in peers
                    if size in (PRETTIER_SIZES if peer == "prettier" else PEER_SIZES)]
        jobs.append(Job(name, "real", path, peers=tuple(on_peers)))
    for name, path in make_corpora.compressed_files(corpora).items():
        jobs.append(Job(name, "compressed", path))
    adversarial = make_corpora.adversarial_inputs()
    for name, path in make_corpora.adversarial_files(corpora).items():
        description, _, compress_only, largest_token = adversarial[name]
        jobs.append(Job(name, "adversarial", path, description, compress_only, largest_token))
    if huge:
        jobs.append(Job(make_corpora.HUGE_NAME, "huge", make_corpora.huge_file(corpora)))
    jobs.append(Job(make_corpora.TREE_NAME, "tree", make_corpora.tree_directory(corpora)))
    jobs.append(Job(make_corpora.TINY_NAME, "startup", make_corpora.tiny_file(corpora)))
    return jobs


def select_jobs(jobs: list, only: list) -> list:
    """The inputs whose name contains one of `only`, start-up, and the reference
    of the adversarial inputs."""
    selected = [j for j in jobs if any(s in j.name for s in only) or j.group == "startup"]
    if any(j.group == "adversarial" for j in selected):
        selected += [j for j in jobs if j.name == "text-rich-100mb" and j not in selected]
    return selected


def measure_size(job: Job) -> None:
    """The input's size in bytes; for a directory, of the files under it, which
    are also counted."""
    if job.path.is_dir():
        files = [f for f in job.path.rglob("*") if f.is_file()]
        job.files = len(files)
        job.size = sum(f.stat().st_size for f in files)
    else:
        job.size = job.path.stat().st_size


def check_outputs(job: Job, binary: Path, peers: Peers, timeout: float, scratch: Path) -> None:
    """One untimed run per tool into a file: exit status 0 and UTF-8 output, and
    its size. A failing tool is not timed. Also brings the input into the page cache."""
    out_path = scratch / "check-output.xml"
    for tool in job.tools():
        if tool == "cat":
            continue
        with open(out_path, "wb") as out:
            result = run_measured(argv_of(tool, binary, job.path, peers), timeout, scratch,
                                  stdout=out)
        if result is None:
            job.failed[tool] = f"over {timeout:.0f} s"
        elif result[2] != 0:
            job.failed[tool] = f"exit status {result[2]}"
        else:
            job.output_size[tool] = out_path.stat().st_size
            if tool in PEERS and job.output_size[tool] == 0:
                job.failed[tool] = "no output"
            elif not valid_utf8_file(out_path):
                job.failed[tool] = "output is not UTF-8"
        out_path.unlink(missing_ok=True)


def valid_utf8_file(path: Path) -> bool:
    decoder = __import__("codecs").getincrementaldecoder("utf-8")()
    try:
        with open(path, "rb") as f:
            while block := f.read(1 << 24):
                decoder.decode(block)
        decoder.decode(b"", final=True)
        return True
    except UnicodeDecodeError:
        return False


def measure(jobs: list, binary: Path, peers: Peers, runs: int, timeout: float,
            scratch: Path) -> None:
    """`runs` rounds; each round runs every tool on every input once, in turn."""
    for round_number in range(1, runs + 1):
        print(f"run.py: round {round_number} of {runs}", flush=True)
        for job in jobs:
            for tool in job.tools():
                if tool in job.failed:
                    continue
                result = run_measured(argv_of(tool, binary, job.path, peers), timeout, scratch)
                if result is None:
                    job.failed[tool] = f"over {timeout:.0f} s"
                    continue
                wall, peak, status, cpu = result
                if status != 0:
                    job.failed[tool] = f"exit status {status}"
                    continue
                job.times.setdefault(tool, []).append(wall)
                job.cpu.setdefault(tool, []).append(cpu)
                job.peaks.setdefault(tool, []).append(peak)


def median_time(job: Job, tool: str):
    return statistics.median(job.times[tool]) if job.times.get(tool) else None


def median_cpu(job: Job, tool: str):
    return statistics.median(job.cpu[tool]) if job.cpu.get(tool) else None


def peak_bytes(job: Job, tool: str):
    return max(job.peaks[tool]) * 1024 if job.peaks.get(tool) else None


# ---- report -----------------------------------------------------------------

def mark(value: float, limit: float) -> str:
    return "✓" if value <= limit else "✗"


def fmt_mb(n: int) -> str:
    return f"{n / MB:.1f}" if n >= 10 * MB else f"{n / MB:.2f}"


class Report:
    def __init__(self, jobs: list, peers: Peers):
        self.jobs = jobs
        self.peers = peers
        by_name = {job.name: job for job in jobs}
        startup = by_name[make_corpora.TINY_NAME]
        self.startup = startup
        # Start-up does not depend on the mode: the fastest run of either is its estimate.
        pelmot_runs = [t for tool in startup.tools() if tool != "cat" for t in startup.times.get(tool, [])]
        self.startup_pelmot = min(pelmot_runs, default=0.0)
        self.startup_cat = min(startup.times.get("cat", []), default=0.0)
        self.baseline = peak_bytes(startup, "pelmot default") or 0
        text_rich = by_name.get("text-rich-100mb")
        self.reference = {tool: self.per_mb(text_rich, tool)
                          for tool in ("pelmot default", "pelmot -c")} if text_rich else {}

    def group(self, name: str) -> list:
        return [job for job in self.jobs if job.group == name]

    def per_mb(self, job: Job, tool: str):
        """Seconds per MB of input plus output, the command's start-up excluded."""
        t = median_time(job, tool)
        if t is None or tool not in job.output_size:
            return None
        return max(0.0, t - self.startup_pelmot) / ((job.size + job.output_size[tool]) / MB)

    def memory_cells(self, job: Job, tool: str):
        """Peak in MiB, and above pelmot's start-up peak in MiB with the target's mark."""
        peak = peak_bytes(job, tool)
        if peak is None:
            return "–", "–"
        above = max(0, peak - self.baseline)
        return (f"{peak / MIB:.1f}",
                f"{above / MIB:.1f} {mark(above, MAX_MEMORY_ABOVE_STARTUP + job.largest_token)}")

    def rows(self, job: Job):
        """(tool, wall, CPU, wall over cat's) of every pelmot mode run on the job."""
        cat = median_time(job, "cat")
        for tool in job.tools():
            if not tool.startswith("pelmot "):
                continue
            t = median_time(job, tool)
            yield tool, t, median_cpu(job, tool), (t / cat if t and cat else None)

    @staticmethod
    def cat_cell(tool: str, ratio: float) -> str:
        return f"{ratio:.1f} {mark(ratio, MAX_CAT_RATIO[tool])}"

    def real_table(self, jobs: list) -> list:
        lines = [
            "| Input | MB | Mode | pelmot s | CPU s | MB/s | cat s | × cat (≤ 8 default, ≤ 5 -c) | "
            "peak MiB | above start-up MiB (≤ 32) | out MB |",
            "|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|",
        ]
        for job in jobs:
            cat = median_time(job, "cat")
            for tool, t, cpu, ratio in self.rows(job):
                mode = tool.removeprefix("pelmot ")
                if t is None or ratio is None:
                    lines.append(f"| {job.name} | {fmt_mb(job.size)} | {mode} | "
                                 f"failed: {job.failed.get(tool, 'no run')} ✗ | | | | | | | |")
                    continue
                peak_mb, above = self.memory_cells(job, tool)
                lines.append(
                    f"| {job.name} | {fmt_mb(job.size)} | {mode} | {t:.3f} | {cpu:.3f} | "
                    f"{job.size / MB / t:.0f} | {cat:.4f} | {self.cat_cell(tool, ratio)} | "
                    f"{peak_mb} | {above} | {fmt_mb(job.output_size.get(tool, 0))} |")
        return lines

    def peer_table(self, jobs: list) -> list:
        """Every tool on every input the peers ran on, wall time against pelmot's."""
        lines = [
            "| Input | MB | Tool | s | CPU s | MB/s | × pelmot's time | peak MiB |",
            "|---|--:|---|--:|--:|--:|--:|--:|",
        ]
        for job in jobs:
            pelmot = median_time(job, "pelmot default")
            for tool in ["pelmot default", "pelmot -c", *PEERS, "cat"]:
                name = tool.removesuffix(" default")
                if tool not in job.tools():
                    lines.append(f"| {job.name} | {fmt_mb(job.size)} | {name} | "
                                 f"{self.peers.missing.get(tool, 'not run')} | | | | |")
                    continue
                t = median_time(job, tool)
                if t is None:
                    lines.append(f"| {job.name} | {fmt_mb(job.size)} | {name} | "
                                 f"failed: {job.failed.get(tool, 'no run')} | | | | |")
                    continue
                relative = f"{t / pelmot:.1f}" if pelmot else "–"
                peak = peak_bytes(job, tool)
                lines.append(
                    f"| {job.name} | {fmt_mb(job.size)} | {name} | {t:.3f} | "
                    f"{median_cpu(job, tool):.3f} | {job.size / MB / t:.1f} | {relative} | "
                    f"{peak / MIB:.1f} |")
        return lines

    def speedup_table(self, jobs: list) -> list:
        """pelmot's speed-up, per mode, over the fastest of FAST_PEERS."""
        lines = [
            f"| Input | MB | fastest of {' and '.join(FAST_PEERS)} | its s | pelmot s | "
            f"speed-up (≥ {MIN_PEER_SPEEDUP:.0f}) | pelmot -c s | speed-up -c (≥ {MIN_PEER_SPEEDUP:.0f}) |",
            "|---|--:|---|--:|--:|--:|--:|--:|",
        ]
        for job in jobs:
            measured = {p: median_time(job, p) for p in FAST_PEERS}
            measured = {p: t for p, t in measured.items() if t is not None}
            if not measured:
                lines.append(f"| {job.name} | {fmt_mb(job.size)} | none measured ✗ | | | | | |")
                continue
            fastest = min(measured, key=measured.get)
            cells = []
            for tool in ("pelmot default", "pelmot -c"):
                t = median_time(job, tool)
                if t is None:
                    cells += [f"failed: {job.failed.get(tool, 'no run')}", "✗"]
                    continue
                speedup = measured[fastest] / t
                cells += [f"{t:.4f}", f"{speedup:.1f} {'✓' if speedup >= MIN_PEER_SPEEDUP else '✗'}"]
            lines.append(f"| {job.name} | {fmt_mb(job.size)} | {fastest} | "
                         f"{measured[fastest]:.4f} | {' | '.join(cells)} |")
        return lines

    def adversarial_table(self, jobs: list) -> list:
        lines = [
            "| Input | What | MB in | Mode | MB out | pelmot s | CPU s | ms per MB in+out | "
            "× text-rich (≤ 3) | × cat (≤ 8 default, ≤ 5 -c) | peak MiB | "
            "above start-up MiB (≤ 32 + largest token) |",
            "|---|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|",
        ]
        for job in jobs:
            for tool, t, cpu, ratio in self.rows(job):
                mode = tool.removeprefix("pelmot ")
                if t is None or ratio is None:
                    lines.append(f"| {job.name} | {job.description} | {fmt_mb(job.size)} | {mode} | | "
                                 f"failed: {job.failed.get(tool, 'no run')} | | | ✗ | | | |")
                    continue
                cost = self.per_mb(job, tool)
                reference = self.reference.get(tool)
                relative = f"{cost / reference:.2f} {mark(cost / reference, MAX_ADVERSARIAL_RATIO)}" \
                    if reference else "–"
                peak_mb, above = self.memory_cells(job, tool)
                lines.append(
                    f"| {job.name} | {job.description} | {fmt_mb(job.size)} | {mode} | "
                    f"{fmt_mb(job.output_size[tool])} | {t:.3f} | {cpu:.3f} | {cost * 1000:.2f} | "
                    f"{relative} | {self.cat_cell(tool, ratio)} | {peak_mb} | {above} |")
        return lines

    def tree_table(self, jobs: list) -> list:
        lines = [
            "| Input | Files | MB | Mode | -j 1 s | -j 2 s | CPU s -j 1 | CPU s -j 2 | "
            f"files/s -j 2 | speed-up (≥ {MIN_THREAD_SPEEDUP}) |",
            "|---|--:|--:|---|--:|--:|--:|--:|--:|--:|",
        ]
        for job in jobs:
            for mode in ("-w", "--check"):
                tools = [f"pelmot {mode} -j {n}" for n in THREAD_COUNTS]
                times = [median_time(job, tool) for tool in tools]
                if None in times:
                    reasons = "; ".join(f"{t.removeprefix('pelmot ')}: {job.failed.get(t, 'no run')}"
                                        for t, time_ in zip(tools, times) if time_ is None)
                    lines.append(f"| {job.name} | {job.files} | {fmt_mb(job.size)} | {mode} | "
                                 f"failed: {reasons} ✗ | | | | | |")
                    continue
                cpus = [median_cpu(job, tool) for tool in tools]
                speedup = times[0] / times[1]
                lines.append(
                    f"| {job.name} | {job.files} | {fmt_mb(job.size)} | {mode} | {times[0]:.3f} | "
                    f"{times[1]:.3f} | {cpus[0]:.3f} | {cpus[1]:.3f} | {job.files / times[1]:.0f} | "
                    f"{speedup:.2f} {'✓' if speedup >= MIN_THREAD_SPEEDUP else '✗'} |")
        return lines


def machine_line(binary: Path, load_before: tuple) -> str:
    model = "unknown CPU"
    memory = "unknown"
    try:
        model = next(line.split(":", 1)[1].strip()
                     for line in Path("/proc/cpuinfo").read_text().splitlines()
                     if line.startswith("model name"))
        memory_kib = next(int(line.split()[1])
                          for line in Path("/proc/meminfo").read_text().splitlines()
                          if line.startswith("MemTotal"))
        memory = f"{memory_kib / (1 << 20):.1f} GiB"
    except (OSError, StopIteration):
        pass
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout
    compiler = compiler.splitlines()[0] if compiler else "unknown compiler"
    commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    version = subprocess.run([str(binary), "--version"], capture_output=True, text=True).stdout.strip()
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f"Machine: {model}, {os.cpu_count()} cores, {memory} memory, Linux "
            f"{platform.release()}; {date}; {compiler}; {version} at commit {commit}"
            f"{' with local changes' if dirty else ''}; load average (1 min) "
            f"{load_before[0]:.2f} before and {os.getloadavg()[0]:.2f} after the runs.")


def run_stages(build_dir: Path, repetitions: int) -> list | None:
    binary = build_dir / "bench" / "pelmot_stages_bench"
    out = build_dir / "stages.json"
    out.unlink(missing_ok=True)
    print("run.py: stage micro-benchmarks", flush=True)
    subprocess.run([str(binary), f"--benchmark_out={out}", "--benchmark_out_format=json",
                    f"--benchmark_repetitions={repetitions}",
                    "--benchmark_report_aggregates_only=true"], check=True)
    if not out.exists():
        return None  # no document to run them on
    results = json.loads(out.read_text())["benchmarks"]
    return [r for r in results if r.get("aggregate_name", "median") == "median"
            or r.get("error_occurred")]


def stage_table(results: list) -> list:
    lines = ["| Stage | MB/s | CPU ms per iteration | note |", "|---|--:|--:|---|"]
    seen = set()
    for r in results:
        name = r.get("run_name", r["name"])
        if name in seen:
            continue
        seen.add(name)
        if r.get("error_occurred"):
            lines.append(f"| {name} | – | – | not timed: {r.get('error_message', '')} |")
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
        note = ", ".join(f"{k.replace('_', ' ')} {r[k]:.3g}" for k in ("tokens", "output_ratio") if k in r)
        lines.append(f"| {name} | {r['bytes_per_second'] / MB:.0f} | "
                     f"{r['cpu_time'] * scale:.2f} | {note} |")
    return lines


def plot(jobs: list, docs: Path, scratch: Path) -> Path | None:
    if shutil.which("gnuplot") is None:
        print("run.py: gnuplot is missing (scripts/install-deps gnuplot-nox); no plot", flush=True)
        return None
    plotted = [job for job in jobs if job.group not in ("startup", "tree")]
    if not plotted:
        return None
    data = scratch / "throughput.dat"

    def speed(job, tool):
        t = median_time(job, tool)
        return f"{job.size / MB / t:.3f}" if t else "-"

    tools = ["pelmot default", "pelmot -c", *PEERS, "cat"]
    with open(data, "w") as f:
        f.write("# input pelmot pelmot-c " + " ".join(PEERS) + " cat (MB/s)\n")
        for job in plotted:
            f.write(" ".join([job.name, *(speed(job, tool) for tool in tools)]) + "\n")
    png = docs / "throughput.png"
    script = f"""
set terminal pngcairo size 1600,800 font "sans,10"
set output "{png}"
set title "Throughput per input and tool, measured in the same runs (MB of input per second, log scale; higher is better; the peers on the real corpora only, prettier on the 1 and 10 MB ones)"
set datafile missing "-"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set yrange [0.1:*]
set grid ytics
set ylabel "MB/s"
set xtics rotate by -40 scale 0
set key top left
set bmargin 13
set rmargin 6
plot "{data}" using 2:xtic(1) title "pelmot" lc rgb "#2b6cb0", \\
     "" using 3 title "pelmot -c" lc rgb "#68d391", \\
     "" using 4 title "xmllint --format" lc rgb "#dd6b20", \\
     "" using 5 title "xmlstarlet fo" lc rgb "#c53030", \\
     "" using 6 title "prettier (plugin-xml)" lc rgb "#805ad5", \\
     "" using 7 title "cat (floor)" lc rgb "#a0aec0"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    return png


def section(title: str, intro: str, table: list) -> list:
    return [f"## {title}", "", intro, "", *table, ""]


def write_report(jobs: list, peers: Peers, stages, binary: Path, runs: int, docs: Path, png,
                 load_before: tuple) -> Path:
    report = Report(jobs, peers)
    out = [
        "# Performance",
        "",
        "Generated by `bench/run` (bench/run.py); numbers change as the library changes.",
        "",
        machine_line(binary, load_before),
        "",
        f"Each input was run {runs} time{'s' if runs != 1 else ''} per tool, the tools in turn (interleaved); times are the "
        "median wall time (CPU s: median user plus system time), memory the largest peak resident "
        "set size (GNU time `%M`). Every tool reads the file and writes standard output to "
        "/dev/null; `cat FILE > /dev/null` is the floor. MB are 1 000 000 bytes; MB/s counts "
        "input bytes; MiB are 1 048 576 bytes. ✓/✗ mark the targets: pelmot at least "
        f"{MIN_PEER_SPEEDUP:.0f}× as fast as the fastest of xmllint and xmlstarlet (each mode); "
        "pelmot's wall time at most 8× cat's by default and 5× with -c; peak memory at most "
        "pelmot's start-up peak + 32 MiB (the target is set for the 100 MB corpora, and shown "
        "on every input; for an adversarial input, + its largest token, which the reading "
        "window must hold); adversarial inputs at most 3× the text-rich corpus's time per MB of "
        "input plus output (same mode, 100 MB corpus).",
        "",
        f"Start-up, measured on a one-element document (fastest run): pelmot "
        f"{report.startup_pelmot * 1000:.1f} ms, cat {report.startup_cat * 1000:.1f} ms; "
        f"pelmot's peak there (the start-up peak) {report.baseline / MIB:.1f} MiB.",
        "",
    ]
    if report.group("real"):
        out += section(
            "Real documents",
            "text-rich: freedesktop.org.xml (shared-mime-info); attribute-heavy: iso_639-3.xml "
            "(iso-codes); svg: the Adwaita icons (adwaita-icon-theme). Each copy without its XML "
            "declaration and doctype, repeated inside one root element.",
            report.real_table(report.group("real")))
    peer_jobs = [job for job in report.group("real") if job.name.rsplit("-", 1)[-1] in PEER_SIZES]
    if peer_jobs:
        measured = "; ".join(peers.versions.values())
        missing = "; ".join(f"{name} {reason}" for name, reason in peers.missing.items())
        out += section(
            "Side by side with other formatters",
            "Run in the same rounds as pelmot and cat, interleaved, on the real corpora "
            "(standard output on /dev/null): `xmllint --format FILE`, `xmlstarlet fo FILE` and, "
            "on the 1 MB and 10 MB ones only, "
            "`node prettier.cjs --plugin=@prettier/plugin-xml --parser xml FILE` (prettier "
            "installed with npm into build-bench/npm). Versions: " + (measured or "none") + "."
            + (f" Not measured: {missing}." if missing else "")
            + " Each formats differently (indentation, attribute and whitespace handling); "
            "all of them parse the whole document and write it indented. prettier's time "
            "includes starting node and loading prettier.",
            report.speedup_table(peer_jobs) + [""] + report.peer_table(peer_jobs))
    if report.group("compressed"):
        out += section("Already compressed inputs",
                       "The 100 MB corpora after `pelmot -c`, made with the binary measured.",
                       report.real_table(report.group("compressed")))
    if report.group("adversarial"):
        known = all(report.reference.get(t) for t in ("pelmot default", "pelmot -c"))
        out += section(
            "Adversarial inputs",
            "Time per MB of input plus output, start-up excluded, against the text-rich 100 MB "
            "corpus in the same mode"
            + (f" ({report.reference['pelmot default'] * 1000:.2f} ms per MB by default, "
               f"{report.reference['pelmot -c'] * 1000:.2f} with -c)" if known else "")
            + ". Deep nesting is measured with -c only: its indented output grows with the square "
            "of the depth by design.",
            report.adversarial_table(report.group("adversarial")))
    for tree in report.group("tree"):
        out += section(
            "Many small files",
            f"{tree.files:,} generated documents".replace(",", " ")
            + f" of {tree.size / tree.files / 1000:.1f} KB on average, in "
            f"{make_corpora.TREE_DIRECTORIES} directories, already formatted: `pelmot -w` and "
            "`pelmot --check` are given the directory. `-w` writes every file again (the same "
            "bytes, through a new file renamed over the old one), `--check` lists none. Each mode "
            f"runs with one thread (`-j 1`) and with two (`-j 2`); the target is two threads at "
            f"least {MIN_THREAD_SPEEDUP}× as fast as one (wall time). Other processes on the "
            "machine take the second core from pelmot: see the load average above.",
            report.tree_table([tree]))
    if report.group("huge"):
        out += section("3 GiB document", "The text-rich corpus repeated to 3 GiB.",
                       report.real_table(report.group("huge")))
    if stages:
        out += section(
            "Library stages",
            "Google Benchmark micro-benchmarks (bench/stages_bench.cpp) on freedesktop.org.xml "
            "(2.4 MB), median of repetitions; MB/s counts input bytes per CPU second. The UTF-16 "
            "and ISO-8859-1 inputs are the same document converted. (Google Benchmark warns that "
            "Debian's build of its own library is a debug build; pelmot is built Release.)",
            stage_table(stages))
    if png:
        out += ["## Throughput", "", f"![Throughput per input and tool]({png.name})", ""]
    analysis = Path(__file__).with_name("analysis.md")
    if analysis.exists():
        out += [analysis.read_text()]
    path = docs / "PERFORMANCE.md"
    path.write_text("\n".join(out))
    return path


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="runs per tool and input (default 5)")
    parser.add_argument("--timeout", type=float, default=300,
                        help="seconds after which one run counts as failed (default 300)")
    parser.add_argument("--build", type=Path, default=DEFAULT_BUILD,
                        help="build directory: the binaries, scratch files, and by default the "
                             "corpora and the report of --only (default build-bench)")
    parser.add_argument("--corpora", type=Path, help="where the inputs are made (default BUILD/corpora)")
    parser.add_argument("--huge", action="store_true",
                        help="also generate and measure a 3 GiB document (not in CI)")
    parser.add_argument("--only", action="append", default=[],
                        help="measure and make only the inputs whose name contains this "
                             "(repeatable); the report then goes to BUILD unless --docs is given")
    parser.add_argument("--docs", type=Path, help="where PERFORMANCE.md and throughput.png go")
    parser.add_argument("--no-build", action="store_true", help="use the binaries already built")
    parser.add_argument("--no-stages", action="store_true", help="skip the micro-benchmarks")
    parser.add_argument("--no-peers", action="store_true",
                        help="do not run xmllint, xmlstarlet and prettier")
    parser.add_argument("--no-install", action="store_true",
                        help="do not install prettier with npm when it is missing")
    parser.add_argument("--stage-repetitions", type=int, default=5,
                        help="repetitions of each micro-benchmark; the median is reported (default 5)")
    args = parser.parse_args()

    if not Path(GNU_TIME).exists():
        sys.exit("run.py: GNU time is missing: scripts/install-deps time")
    build_dir = args.build.resolve()
    build_dir.mkdir(exist_ok=True)
    corpora = args.corpora or build_dir / "corpora"
    binary = build_dir / "pelmot" if args.no_build else build(build_dir, os.cpu_count() or 1)
    peers = Peers(missing={p: "not run (--no-peers)" for p in PEERS}) if args.no_peers \
        else find_peers(build_dir, build_dir, not args.no_install)
    jobs = make_jobs(corpora, args.huge, tuple(p for p in PEERS if p in peers.argv))
    if args.only:
        jobs = select_jobs(jobs, args.only)
    make_corpora.make(corpora, str(binary), args.huge, force=False, recompress=True,
                      names={job.name for job in jobs})
    for job in jobs:
        measure_size(job)
    docs = args.docs or (build_dir if args.only else REPO / "docs")
    docs.mkdir(parents=True, exist_ok=True)

    load_before = os.getloadavg()
    print("run.py: checking outputs", flush=True)
    for job in jobs:
        check_outputs(job, binary, peers, args.timeout, build_dir)
        if "cat" in job.tools():
            subprocess.run(["cat", str(job.path)], stdout=subprocess.DEVNULL, check=True)
        for tool, reason in job.failed.items():
            print(f"run.py: {job.name}: {tool}: {reason}", flush=True)
    measure(jobs, binary, peers, args.runs, args.timeout, build_dir)
    stages = None if args.no_stages else run_stages(build_dir, args.stage_repetitions)
    png = plot(jobs, docs, build_dir)
    report = write_report(jobs, peers, stages, binary, args.runs, docs, png, load_before)
    print(report.read_text())
    print(f"run.py: wrote {report}" + (f" and {png}" if png else ""))


if __name__ == "__main__":
    main()
