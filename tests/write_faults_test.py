#!/usr/bin/env python3
"""Faults injected with strace into the system calls of `pelmot -w` and `-o`: a
signal or an error at any one call leaves the file with its old or its new
content, its owner, mode and attributes, and nothing else behind.
Usage: write_faults_test.py PATH_TO_PELMOT [unittest arguments]."""

import dataclasses
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

PELMOT = ""

# The calls that take part in writing a file. A "?" drops a name that this
# machine's system does not have.
CALLS = ["openat", "write", "pwrite64", "fallocate", "ftruncate", "fsync", "fdatasync",
         "linkat", "rename", "renameat", "renameat2", "fchown", "fchmod", "fsetxattr",
         "unlink", "unlinkat", "copy_file_range", "sendfile"]
TRACE = "trace=" + ",".join("?" + call for call in CALLS)
SIGNALS = ["SIGINT", "SIGTERM", "SIGHUP", "SIGKILL"]
ERRORS = ["ENOSPC", "EDQUOT", "EIO", "EOPNOTSUPP", "EFBIG"]

SMALL = (b"<r><a>x</a></r>", b"<r>\n  <a>x</a>\n</r>")
# 1.25 MiB, copied in more than one write even a megabyte at a time. Long
# text formats fast in any build.
TEXT = b"x" * (5 << 18)
LARGE = (b"<r><a>" + TEXT + b"</a></r>", b"<r>\n  <a>" + TEXT + b"</a>\n</r>")
OTHER = b"<old>" + b"o" * 200 + b"</old>"

LINE_CALL = re.compile(r"^(?:\d+ +)?(?:<\.\.\. )?(\w+)(?:\(| resumed>)")


def calls_in(log, skip=None):
    """How often each traced call was made, less the first `skip[call]` of each."""
    counts = {}
    for line in log.splitlines():
        m = LINE_CALL.match(line)
        if m and "resumed>" not in line:
            counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    skip = skip or {}
    return {call: n - skip.get(call, 0) for call, n in counts.items() if n > skip.get(call, 0)}


@dataclasses.dataclass
class Case:
    label: str
    args: list
    target: str            # the file written
    old: bytes | None      # its content before the run; None when it does not exist
    new: bytes             # its content after a run without faults
    inputs: dict = dataclasses.field(default_factory=dict)  # files that stay as they are
    link: bool = False     # the target has a second name, link.xml: it is rewritten in place

    def messages(self, injected):
        """What may be told when the call `injected` (its line in the log) failed:
        `cannot read` only when it opened a file for reading, or an .editorconfig
        that holds the settings of the input."""
        told = {b"pelmot: cannot write " + self.target.encode() + b"\n"}
        names = self.inputs or [self.target]
        if re.search(r"\bopenat\(.*\bO_RDONLY\b", injected):
            told |= {b"pelmot: cannot read " + name.encode() + b"\n" for name in names}
        settings = re.search(r'\bopenat\([^"]*"([^"]*/\.editorconfig)"', injected)
        if settings:
            told |= {b"pelmot: cannot format " + name.encode() + b": .editorconfig: cannot read "
                     + settings.group(1).encode() + b"\n" for name in names}
        return told


def cases(document, label=""):
    old, new = document
    return [
        Case("-w, one link" + label, ["-w", "f.xml"], "f.xml", old, new),
        Case("-w, two links" + label, ["-w", "f.xml"], "f.xml", old, new, link=True),
        Case("-o over a file" + label, ["-o", "out.xml", "in.xml"], "out.xml", OTHER, new,
             {"in.xml": old}),
        Case("-o to a new file" + label, ["-o", "out.xml", "in.xml"], "out.xml", None, new,
             {"in.xml": old}),
    ]


def traced_environment(tmpdir):
    env = dict(os.environ, TMPDIR=tmpdir)
    # LeakSanitizer's check at exit cannot run in a traced process.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


class WriteFaultTest(unittest.TestCase):
    """Each case is run once without a fault, which counts the calls it makes,
    then once for each fault at each of those calls in turn: up to the first
    call number that a run no longer reaches. Each run checks in strace's log
    that its fault landed."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("strace") is None:
            raise AssertionError("strace is missing: scripts/install-deps strace")
        probe = subprocess.run(["strace", "-o", os.devnull, "true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if probe.returncode != 0:
            raise unittest.SkipTest("strace cannot trace here: "
                                    + probe.stderr.decode(errors="replace"))

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.dir = os.path.join(self.root, "d")     # where the file is
        self.tmpdir = os.path.join(self.root, "t")  # $TMPDIR
        self.log = os.path.join(self.root, "strace.log")
        os.mkdir(self.dir)
        os.mkdir(self.tmpdir)
        # No .editorconfig of the machine counts.
        with open(os.path.join(self.root, ".editorconfig"), "w") as f:
            f.write("root = true\n")
        self.xattrs = self.probe_xattrs()
        # The calls the program makes before it reads its arguments (the
        # dynamic loader's) are no part of writing: they are counted in a run
        # that prints the version, and skipped.
        log = self.strace(["--version"], [])[1]
        self.startup = calls_in(re.split(r"^(?:\d+ +)?write\(1, ", log, maxsplit=1, flags=re.M)[0])

    def probe_xattrs(self):
        path = os.path.join(self.root, "probe")
        open(path, "wb").close()
        try:
            os.setxattr(path, b"user.pelmot", b"kept")
            return True
        except OSError:
            return False
        finally:
            os.unlink(path)

    def path(self, name):
        return os.path.join(self.dir, name)

    def strace(self, args, faults):
        """Runs pelmot -j 1 under strace with the faults; returns the run and the log."""
        command = ["strace", "-f", "-o", self.log, "-e", TRACE]
        for fault in faults:
            command += ["-e", "inject=" + fault]
        r = subprocess.run(command + [PELMOT, "-j", "1", *args], cwd=self.dir,
                           env=traced_environment(self.tmpdir), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                           preexec_fn=lambda: os.umask(0o022))
        with open(self.log, errors="replace") as f:
            return r, f.read()

    def lay_out(self, case):
        """Fresh directories holding the case's files; the target is owned by
        someone else when possible and has a user attribute where the file
        system keeps them."""
        for top in (self.dir, self.tmpdir):
            shutil.rmtree(top, ignore_errors=True)
            os.mkdir(top)
        for name, data in case.inputs.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        if case.old is None:
            return
        target = self.path(case.target)
        with open(target, "wb") as f:
            f.write(case.old)
        os.chmod(target, 0o640)
        if self.xattrs:
            os.setxattr(target, b"user.pelmot", b"kept")
        if os.geteuid() == 0:
            os.chown(target, 65534, 65534)
        if case.link:
            os.link(target, self.path("link.xml"))

    def attributes(self, name):
        st = os.stat(self.path(name))
        xattrs = {key: os.getxattr(self.path(name), key) for key in os.listxattr(self.path(name))}
        return stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, xattrs

    def content(self, path):
        """The bytes of the file at `path`; None when there is no file."""
        try:
            with open(path, "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def baseline(self, case, faults=()):
        """Runs the case with only `faults`: the calls it makes, each counted,
        and the attributes of the old and the new file."""
        self.lay_out(case)
        old_attributes = self.attributes(case.target) if case.old is not None else None
        r, log = self.strace(case.args, list(faults))
        return r, calls_in(log, self.startup), old_attributes

    def problems(self, case, fault, call, r, log, attributes):
        """What is wrong after a run with `fault` at `call`, as text; empty when nothing."""
        old_attributes, new_attributes = attributes
        target = case.target
        problems = []
        if fault in ERRORS:
            injected = next((line for line in log.splitlines() if line.endswith("(INJECTED)")
                             and LINE_CALL.match(line).group(1) == call), "")
        else:
            injected = re.search(rf"^(?:\d+ +)?(---|\+\+\+ killed by) {fault}\b", log, re.M)
        if not injected:
            return "the fault was not injected"
        # A process killed once the old content is kept in a backup may leave
        # that backup; one killed between linking and renaming its new file,
        # that file.
        backup = re.compile(re.escape(target) + r"\.pelmot-backup-[A-Za-z0-9]{6}")
        hidden = re.compile(r"\." + re.escape(target) + r"\.[A-Za-z0-9]{6}")
        expected = {target, *case.inputs} | ({"link.xml"} if case.link else set())
        kept_backup = kept_new = False
        left_backup = None  # left by an error at its removal, after the rewrite
        left = []
        for top in (self.dir, self.tmpdir):
            for name in sorted(os.listdir(top)):
                if top == self.dir and name in expected:
                    continue
                data = self.content(os.path.join(top, name))
                if fault == "SIGKILL" and backup.fullmatch(name) and case.old is not None \
                        and data == case.old:
                    kept_backup = True
                elif fault == "SIGKILL" and call.startswith("rename") and top == self.dir \
                        and hidden.fullmatch(name) and data == case.new:
                    kept_new = True
                elif fault in ERRORS and call.startswith("unlink") and top == self.dir \
                        and backup.fullmatch(name) and data == case.old:
                    left_backup = name
                else:
                    left.append(os.path.relpath(os.path.join(top, name), self.root))
        if left:
            problems.append("left " + ", ".join(left))

        content = self.content(self.path(target))
        described = ("old" if content == case.old else "new" if content == case.new else
                     "absent" if content is None else f"{len(content)} other bytes")
        if fault in SIGNALS:
            signum = getattr(signal, fault)
            if r.returncode != -signum:
                problems.append(f"status {r.returncode}, stderr {r.stderr!r}")
            if not kept_backup and content not in (case.old, case.new):
                problems.append(f"{target} holds {described}")
            if kept_new and content != case.old:
                problems.append(f"{target} holds {described} beside its new file")
        elif r.returncode == 0:
            if (r.stderr, content) != (b"", case.new):
                problems.append(f"status 0, stderr {r.stderr!r}, {target} holds {described}")
        elif r.returncode == 1 and left_backup is not None:
            removal = b"pelmot: cannot remove " + left_backup.encode() + b"\n"
            if (r.stderr, content) != (removal, case.new):
                problems.append(f"status 1, stderr {r.stderr!r}, {target} holds {described}")
        elif r.returncode == 1:
            if r.stderr not in case.messages(injected) or content != case.old:
                problems.append(f"status 1, stderr {r.stderr!r}, {target} holds {described}")
        else:
            problems.append(f"status {r.returncode}, stderr {r.stderr!r}")
        if r.stdout:
            problems.append(f"stdout {r.stdout[:80]!r}")

        if content is not None and not kept_backup:
            now = self.attributes(target)
            wanted = old_attributes if content == case.old else new_attributes
            if now != wanted:
                problems.append(f"{target} has mode, owner, group and attributes {now}, "
                                f"not {wanted}")
        if case.link and content is not None and not os.path.samestat(
                os.stat(self.path(target)), os.stat(self.path("link.xml"))):
            problems.append("link.xml is no longer a name of " + target)
        for name, data in case.inputs.items():
            if self.content(self.path(name)) != data:
                problems.append(name + " changed")
        return "; ".join(problems)

    def run_table(self, case, faults, common=()):
        """Runs the case with each fault at each call it makes, one at a time,
        on top of the `common` ones; returns a line for each run that went
        wrong, and how many runs failed with the old content kept."""
        r, counts, old_attributes = self.baseline(case, common)
        self.assertEqual((r.returncode, r.stderr, self.content(self.path(case.target))),
                         (0, b"", case.new), case.label)
        attributes = (old_attributes, self.attributes(case.target))
        if old_attributes is not None:
            self.assertEqual(attributes[1], old_attributes, case.label)
        failures = []
        kept = 0
        for call in CALLS:
            for n in range(1, counts.get(call, 0) + 1):
                for fault in faults(call):
                    self.lay_out(case)
                    kind = "signal" if fault in SIGNALS else "error"
                    r, log = self.strace(case.args, [*common, f"{call}:{kind}={fault}:when={n}"])
                    problems = self.problems(case, fault, call, r, log, attributes)
                    if problems:
                        failures.append(f"{case.label}, {fault} at {call} #{n}: {problems}")
                    elif r.returncode == 1:
                        kept += 1
        return failures, kept

    def report(self, failures):
        if failures:
            self.fail(f"runs that went wrong: {len(failures)}\n" + "\n".join(failures[:60]))

    def test_a_fault_at_any_call_leaves_old_or_new_content(self):
        failures = []
        for case in cases(SMALL) + cases(LARGE, ", large")[:2]:
            failures += self.run_table(case, lambda call: SIGNALS + ERRORS)[0]
        self.report(failures)

    def test_full_disk_without_fallocate(self):
        # The file system cannot reserve space: a write that finds the disk
        # full leaves the old content, wherever it lands.
        for case in (cases(SMALL)[1], cases(LARGE, ", large")[1]):
            with self.subTest(case=case.label):
                failures, kept = self.run_table(
                    case, lambda call: ["ENOSPC"] if call in ("write", "pwrite64") else [],
                    common=["fallocate:error=EOPNOTSUPP"])
                self.report(failures)
                # At least the write over the old content cannot be done elsewhere.
                self.assertGreater(kept, 0, "no full write failed the run")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: write_faults_test.py PATH_TO_PELMOT [unittest arguments]")
    PELMOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
