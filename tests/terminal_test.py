#!/usr/bin/env python3
"""What a terminal shows of a run: the status line while a run lasts, the
summary after -w and --check over several files; and that neither appears
when standard error is not a terminal.
Usage: terminal_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import pty
import select
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PELMOT = ""

FORMATTED = b"<a>x</a>"
UNFORMATTED = b"<r><a>x</a></r>"
ERASE = b"\r\x1b[K"


def run_on_terminal(args, cwd, before_end=None):
    """Runs the command with standard error on a pseudo-terminal, standard
    output on a pipe; returns (status, stdout, what the terminal got).
    `before_end`, when given, runs on a thread while the command runs."""
    main, side = pty.openpty()
    env = dict(os.environ, TERM="xterm")
    process = subprocess.Popen([PELMOT, *args], cwd=cwd, stdout=subprocess.PIPE,
                               stderr=side, stdin=subprocess.DEVNULL, env=env)
    os.close(side)
    helper = threading.Thread(target=before_end) if before_end else None
    if helper:
        helper.start()
    terminal = b""
    while True:
        ready, _, _ = select.select([main], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the last writer is gone
            break
        if not chunk:
            break
        terminal += chunk
    out = process.stdout.read()
    process.stdout.close()
    status = process.wait(timeout=30)
    if helper:
        helper.join()
    os.close(main)
    return status, out, terminal.replace(b"\r\n", b"\n")


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])

    def put(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def test_summary_after_a_run_over_several_files(self):
        cases = [
            # args, files, status, summary
            (["--check", "a.xml", "b.xml", "c.xml"], [FORMATTED, UNFORMATTED, UNFORMATTED], 1,
             b"pelmot: 2 files would be reformatted, 1 unchanged\n"),
            (["--check", "a.xml", "b.xml"], [FORMATTED, UNFORMATTED], 1,
             b"pelmot: 1 file would be reformatted, 1 unchanged\n"),
            (["-w", "a.xml", "b.xml", "missing.xml"], [UNFORMATTED, FORMATTED], 1,
             b"pelmot: cannot read missing.xml\n"
             b"pelmot: 1 file reformatted, 1 unchanged, 1 failed\n"),
            (["-w", "a.xml", "b.xml"], [FORMATTED, FORMATTED], 0,
             b"pelmot: 0 files reformatted, 2 unchanged\n"),
        ]
        for args, files, status, summary in cases:
            with self.subTest(args=args):
                for name, data in zip("abc", files):
                    self.put(name + ".xml", data)
                got = run_on_terminal(args, self.dir)
                self.assertEqual((got[0], got[2]), (status, summary))

    def test_no_summary_for_one_file_or_off_a_terminal(self):
        self.put("a.xml", UNFORMATTED)
        self.put("b.xml", UNFORMATTED)
        status, _, terminal = run_on_terminal(["--check", "a.xml"], self.dir)
        self.assertEqual((status, terminal), (1, b""))
        piped = subprocess.run([PELMOT, "--check", "a.xml", "b.xml"], cwd=self.dir,
                               capture_output=True)
        self.assertEqual((piped.returncode, piped.stdout, piped.stderr),
                         (1, b"a.xml\nb.xml\n", b""))

    def test_status_line_while_a_run_lasts_then_erased(self):
        # A named pipe holds the run for longer than the status line waits.
        fifo = os.path.join(self.dir, "slow.xml")
        os.mkfifo(fifo)
        self.put("b.xml", FORMATTED)

        def feed_slowly():
            with open(fifo, "wb") as f:
                time.sleep(1.6)
                f.write(UNFORMATTED)

        status, out, terminal = run_on_terminal(["--check", "slow.xml", "b.xml"], self.dir,
                                                before_end=feed_slowly)
        self.assertEqual((status, out), (1, b"slow.xml\n"))
        self.assertRegex(terminal, rb"^(\r\x1b\[Kpelmot: [0-2] of 2 files, [0-9]+ files/s)+\r\x1b\[K")
        # The line is erased before the listing's summary, which ends the output.
        self.assertTrue(terminal.endswith(
            ERASE + b"pelmot: 1 file would be reformatted, 1 unchanged\n"), terminal)

        os.unlink(fifo)
        os.mkfifo(fifo)
        piped = subprocess.Popen([PELMOT, "--check", "slow.xml", "b.xml"], cwd=self.dir,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        feed_slowly()
        out, err = piped.communicate(timeout=30)
        self.assertEqual((piped.returncode, out, err), (1, b"slow.xml\n", b""))


if __name__ == "__main__":
    PELMOT = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
