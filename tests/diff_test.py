#!/usr/bin/env python3
"""--diff: what it prints, applied with patch -p0 to a copy of a tree, gives
exactly what -w writes; its statuses, refusals, order and colors.
Usage: diff_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import pty
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

import workflow_test

PELMOT = ""

TRY = b"Try 'pelmot --help' for more information.\n"
RED = b"\x1b[31m"


def generated_documents(rng, count):
    """Documents of many shapes: line breaks LF, CR LF or none at the end,
    blank lines, text, ISO-8859-1 and UTF-16 bytes, markup run together."""
    pieces = ["<a>x</a>", "<b/>", "<c> </c>", "  \n", "\r\n", "\n\n", "text ", "<!-- c\n -->",
              "<d k='v' a=\"1\">", "</d>", "<![CDATA[ x\n ]]>", "\u00e9", "<e>\n  <f/>\n</e>\n",
              "<pre>  a\n  b</pre>"]
    documents = []
    for _ in range(count):
        body = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 40)))
        doc = "<r>" + body + "</r>" + rng.choice(["", "\n", "\r\n", "\n\n"])
        documents.append(doc.encode(rng.choice(["utf-8"] * 8 + ["latin-1", "utf-16"])))
    return documents


class DiffTest(unittest.TestCase):
    maxDiff = 8000

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def run_pelmot(self, args, input=None, cwd=None, env=None, stdout=subprocess.PIPE):
        kwargs = {"input": input} if input is not None else {"stdin": subprocess.DEVNULL}
        return subprocess.run([PELMOT, *args], stdout=stdout, stderr=subprocess.PIPE,
                              cwd=cwd or self.dir, env=env, timeout=300, **kwargs)

    def check(self, args, status=0, out=b"", err=b"", **kwargs):
        r = self.run_pelmot(args, **kwargs)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (status, out, err))

    def tree(self, top):
        """Every file under `top`, by its path below it: its bytes."""
        files = {}
        for root, _, names in os.walk(self.path(top)):
            for name in names:
                full = os.path.join(root, name)
                with open(full, "rb") as f:
                    files[os.path.relpath(full, self.path(top))] = f.read()
        return files

    def test_patch_gives_what_w_writes(self):
        rng = random.Random(20261216)
        documents = workflow_test.VARIED_DOCUMENTS + generated_documents(rng, 40)
        # Names that patch reads whole only as the headers write them.
        names = ["a/plain.xml", "b/with space.xml", "c/tab\there.xml", "d/quote\"d.xml"]
        for number, options in enumerate(workflow_test.ONE_RUN_OPTION_SETS):
            with self.subTest(options=options):
                tree = f"tree{number}"
                for k, doc in enumerate(documents):
                    self.write(f"{tree}/{k}/{names[k % len(names)]}", doc)
                shutil.copytree(self.path(tree), self.path("copy", tree))
                diff = self.run_pelmot(["--diff", *options, tree])
                # What -w refuses, --diff refuses with the same messages.
                w = self.run_pelmot(["-w", *options, tree])
                self.assertEqual((diff.returncode, diff.stderr), (1, w.stderr))
                patch = subprocess.run(
                    ["patch", "-p0", "--forward", "--fuzz=0", "--no-backup-if-mismatch", "-s"],
                    input=diff.stdout, cwd=self.path("copy"), stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, timeout=300)
                self.assertEqual(patch.returncode, 0, patch.stdout.decode(errors="replace"))
                self.assertEqual(self.tree(os.path.join("copy", tree)), self.tree(tree))
                # Formatted, nothing is left to print.
                self.check(["--diff", *options, tree], status=w.returncode, err=w.stderr)

    def test_inputs_in_order_and_statuses(self):
        self.write("done.xml", b"<r>\n  <a>x</a>\n</r>")
        self.write("todo.xml", b"<r><a>x</a></r>\n")
        todo = (b"--- todo.xml\n+++ todo.xml\n@@ -1 +1,3 @@\n-<r><a>x</a></r>\n"
                b"+<r>\n+  <a>x</a>\n+</r>\n\\ No newline at end of file\n")
        stdin = (b"--- -\n+++ -\n@@ -1 +1,3 @@\n-<r><b/></r>\n\\ No newline at end of file\n"
                 b"+<r>\n+  <b></b>\n+</r>\n\\ No newline at end of file\n")
        missing = b"pelmot: cannot read missing.xml\n"
        # Equal files print nothing.
        self.check(["--diff", "done.xml"])
        self.check(["--diff", "todo.xml", "missing.xml", "done.xml", "-"], input=b"<r><b/></r>",
                   status=1, out=todo + stdin, err=missing)
        # With --check, it is the same, and any number of threads prints it in order.
        for jobs in ("1", "3"):
            self.check(["--check", "-j", jobs, "--diff", "-", "done.xml", "todo.xml", "-"],
                       input=b"<r><b/></r>", status=1, out=stdin + todo)
        # The other options count.
        self.check(["--diff", "-n", "todo.xml"], status=1,
                   out=todo.removesuffix(b"\\ No newline at end of file\n"))
        self.assertEqual(self.tree("."), {"done.xml": b"<r>\n  <a>x</a>\n</r>",
                                          "todo.xml": b"<r><a>x</a></r>\n"})

    def test_cannot_be_combined_with_writing(self):
        self.write("a.xml", workflow_test.UNFORMATTED)
        for args in (["--diff", "-w", "a.xml"], ["-o", "out.xml", "--diff", "a.xml"],
                     ["--check", "--diff", "--overwrite", "a.xml"]):
            with self.subTest(args=args):
                self.check(args, status=2,
                           err=b"pelmot: --diff cannot be combined with -w or -o\n" + TRY)
        self.assertEqual(os.listdir(self.dir), ["a.xml"])
        self.check(["--color", "sometimes", "a.xml"], status=2,
                   err=b"pelmot: invalid color sometimes\n" + TRY)

    def test_refuses_what_w_refuses(self):
        self.write("image.xml", workflow_test.PNG)
        self.write("menu.xml", b"<q>caf\xc3\xa9 cr\xc3\xa8me \xff</q>")
        self.write("a.xml", workflow_test.UNFORMATTED)
        r = self.run_pelmot(["--diff", "image.xml", "menu.xml", "a.xml"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"pelmot: cannot format image.xml: binary data\n"
                                   b"pelmot: cannot format menu.xml: invalid UTF-8 at byte 17\n")
        self.assertTrue(r.stdout.startswith(b"--- a.xml\n"), r.stdout)

    def run_on_terminal(self, args, env):
        """What the command prints with a terminal as standard output."""
        leader, follower = pty.openpty()
        try:
            r = self.run_pelmot(args, env=env, stdout=follower)
        finally:
            os.close(follower)
        printed = b""
        try:
            while chunk := os.read(leader, 65536):
                printed += chunk
        except OSError:  # the terminal is closed once all is read
            pass
        finally:
            os.close(leader)
        self.assertEqual((r.returncode, r.stderr), (1, b""))
        return printed

    def test_colors(self):
        self.write("a.xml", workflow_test.UNFORMATTED)
        env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
        cases = [
            # (arguments, NO_COLOR, to a terminal, colored)
            ([], None, True, True),
            ([], "", True, True),
            ([], "1", True, False),
            ([], None, False, False),
            (["--color", "auto"], None, True, True),
            (["--color=never"], None, True, False),
            (["--color", "always"], "1", False, True),
            (["--color", "always"], None, False, True),
        ]
        for args, no_color, terminal, colored in cases:
            with self.subTest(args=args, no_color=no_color, terminal=terminal):
                run_env = dict(env, **({} if no_color is None else {"NO_COLOR": no_color}))
                if terminal:
                    printed = self.run_on_terminal(["--diff", *args, "a.xml"], run_env)
                else:
                    printed = self.run_pelmot(["--diff", *args, "a.xml"], env=run_env).stdout
                self.assertEqual(RED in printed, colored, printed)
                self.assertIn(b"-<r><a>x</a></r>", printed)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: diff_test.py PATH_TO_PELMOT [unittest arguments]")
    PELMOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
