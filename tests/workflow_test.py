#!/usr/bin/env python3
"""End-to-end tests of the command's workflows over many files: --check,
directories as inputs, several threads, and inputs that are not text.
Usage: workflow_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import random
import shutil
import stat
import subprocess
import sys
import unittest

import nobody

PELMOT = ""

TRY = b"Try 'pelmot --help' for more information.\n"
FORMATTED = b"<a>x</a>"
UNFORMATTED = b"<r><a>x</a></r>"
# The first bytes of a PNG image: not UTF-8, so read as ISO-8859-1, NULs included.
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06\x00\x00\x00\x1f\xf3\xffa"


# Documents whose layout a second run could read differently: whitespace-only
# elements, text next to the line breaks the command writes (after a
# declaration, at the top level, in mixed content), a comment with CR CR LF, a
# version holding a quote, an element without a name, preserved text.
VARIED_DOCUMENTS = [
    b"<r> <a>x</a>\n</r>",
    b"<r>\n\n<a/>   <b> t </b></r>\n",
    b"<?xml version='1.0'?><r><a></a></r>",
    b"<r><a> </a><c>\n</c><d>\r\n\r\n</d></r>",
    "<r>\u00e9</r>".encode("latin-1"),
    b"<r><p>Hello <b>world</b>!</p><p>a<em>b</em> c <em>d</em></p></r>",
    b"<?xml version='1.0'?>\n text <a/> tail ",
    b"<r><!-- a\r\r\nb --></r>",
    b"<?xml version='1\"0'?><r/>",
    b"<r><> </></r>",
    b"<doc><pre>  x = 1\n  y = 2</pre><p>  a  b  </p></doc>",
    b"<r><t xml:space=\"preserve\"> a </t>\r\n<u>x </u></r>",
    b"</x>text \n</y>",
    b"\xef\xbb\xbf<r>\r\n<a> x\r\n</a><!--c\rd--></r>\r\n",
]
# The option sets under which one run settles, in the tests here and in
# tests/format_property_test.cpp.
ONE_RUN_OPTION_SETS = [
    [], ["-s"], ["-c"], ["-l"], ["-b"], ["-C"], ["-a"], ["-E"], ["-n"], ["-p", "pre"], ["-i", "0"],
    ["-I", "\t"], ["-s", "-b"], ["-c", "-b"], ["-l", "-s"], ["-n", "-b"], ["-l", "-b", "-s"],
    ["-p", "pre", "-s"], ["-C", "-l"], ["-C", "-b", "-n"], ["-i", "4", "-a"],
    ["--end-of-line", "crlf", "--byte-order-mark=always"],
    ["--end-of-line=auto", "--byte-order-mark", "keep", "-C", "-n"],
]


def lines(*names):
    return b"".join(name.encode() + b"\n" for name in names)


def cannot_read(*names):
    return b"".join(b"pelmot: cannot read " + name.encode() + b"\n" for name in names)


class WorkflowTest(unittest.TestCase):
    maxDiff = 8000

    def setUp(self):
        self.home, self.dir = nobody.scratch_work_tree(self)
        os.chmod(self.dir, 0o777)
        self.tmpdir = nobody.scratch_tmpdir(self)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=0o666):
        os.makedirs(os.path.dirname(self.path(name)), mode=0o777, exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), mode)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_pelmot(self, args, input=None, cwd=None, preexec_fn=None):
        kwargs = {"input": input} if input is not None else {"stdin": subprocess.DEVNULL}
        return subprocess.run([PELMOT, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=cwd or self.dir, preexec_fn=preexec_fn, timeout=300,
                              env=dict(os.environ, TMPDIR=self.tmpdir, HOME=self.home), **kwargs)

    def check(self, args, status=0, out=b"", err=b"", **kwargs):
        r = self.run_pelmot(args, **kwargs)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (status, out, err))

    def snapshot(self, top=None):
        """Every entry under `top`: links by target, files by content and mode."""
        top = top or self.dir
        entries = {}
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                full = os.path.join(root, name)
                st = os.lstat(full)
                key = os.path.relpath(full, top)
                if stat.S_ISLNK(st.st_mode):
                    entries[key] = ("link", os.readlink(full))
                elif stat.S_ISREG(st.st_mode):
                    os.chmod(full, st.st_mode | stat.S_IRUSR)  # root may read anyway
                    with open(full, "rb") as f:
                        entries[key] = ("file", f.read(), stat.S_IMODE(st.st_mode))
                    os.chmod(full, st.st_mode)
        return entries


class CheckTest(WorkflowTest):
    def test_lists_the_inputs_that_would_change(self):
        self.write("done.xml", FORMATTED)
        self.write("todo.xml", UNFORMATTED)
        self.write("bom.xml", b"\xef\xbb\xbf" + FORMATTED)  # the mark would go
        before = self.snapshot()
        self.check(["--check", "done.xml", "todo.xml", "missing.xml", "-", "bom.xml", "-"],
                   input=UNFORMATTED, status=1, out=lines("todo.xml", "-", "bom.xml"),
                   err=cannot_read("missing.xml"))
        self.check(["--check", "done.xml", "-"], input=FORMATTED)
        self.check(["--check", "missing.xml"], status=1, err=cannot_read("missing.xml"))
        self.assertEqual(self.snapshot(), before)

    def test_agrees_with_what_w_writes(self):
        # One run settles: right after -w, --check with the same options finds
        # nothing, and before it, it lists the files that -w changes.
        for options in ONE_RUN_OPTION_SETS:
            with self.subTest(options=options):
                tree = f"tree{ONE_RUN_OPTION_SETS.index(options)}"
                for k, doc in enumerate(VARIED_DOCUMENTS):
                    self.write(f"{tree}/{'ab'[k % 2]}/{k}.xml", doc)
                before = self.snapshot(self.path(tree))
                r = self.run_pelmot(["--check", *options, tree])
                self.assertEqual((r.returncode, r.stderr), (1, b""))
                self.check(["-w", *options, tree])
                after = self.snapshot(self.path(tree))
                changed = [os.path.join(tree, key).encode() for key in sorted(after)
                           if after[key] != before[key]]
                self.assertEqual(sorted(r.stdout.splitlines()), changed)
                self.check(["--check", *options, tree])

    def test_windows_files_stay_as_they_are(self):
        # A project file with a byte-order mark and CR LF line breaks, already
        # formatted: rewritten whole by default, left alone when the mark is
        # kept and the line breaks follow the file's.
        project = (b"\xef\xbb\xbf<Project Sdk=\"Microsoft.NET.Sdk\">\r\n  <PropertyGroup>\r\n"
                   b"    <TargetFramework>net8.0</TargetFramework>\r\n  </PropertyGroup>\r\n"
                   b"</Project>\r\n")
        keep = ["--end-of-line", "auto", "--byte-order-mark", "keep", "-n"]
        self.write("src/App/App.csproj", project)
        self.check(["--check", "-n", "src"], status=1, out=lines("src/App/App.csproj"))
        before = self.snapshot()
        self.check(["-w", *keep, "src"])
        self.assertEqual(self.snapshot(), before)
        self.check(["--check", *keep, "src"])
        # Printed, the result ends with the line break its lines end with.
        self.check(["--end-of-line=auto", "--byte-order-mark=keep", "-"], input=project[:-2],
                   out=project)
        self.check(["--end-of-line", "crlf", "-"], input=b"<a/>", out=b"<a></a>\r\n")
        self.check(["--end-of-line", "lf", "-"], input=project, out=project[3:].replace(b"\r", b""))

    def test_compares_every_byte(self):
        # A result longer than the pieces it is made in and compared through.
        result = self.run_pelmot(["-"], input=b"<r>" + b"<a>x</a>" * 20000 + b"</r>").stdout[:-1]
        cases = [
            ("equal.xml", result, False),
            ("empty.xml", b"", False),
            ("longer.xml", result + b"\n", True),
            ("shorter.xml", result[:-1], True),
            ("last.xml", result[:-1] + b"X", True),
            ("first.xml", b" " + result[1:], True),
            ("middle.xml", result[:100000] + b"X" + result[100001:], True),
        ]
        for name, data, _ in cases:
            self.write(name, data)
        self.check(["--check", *[name for name, _, _ in cases]], status=1,
                   out=lines(*[name for name, _, differs in cases if differs]))

    def test_cannot_be_combined_with_writing(self):
        self.write("a.xml", UNFORMATTED)
        for args in (["--check", "-w", "a.xml"], ["-o", "out.xml", "--check", "a.xml"]):
            self.check(args, status=2,
                       err=b"pelmot: --check cannot be combined with -w or -o\n" + TRY)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.xml"])


class DirectoryTest(WorkflowTest):
    def make_tree(self):
        for name in ["t/B.xml", "t/UP.XML", "t/a/inner.svg", "t/a.xml", "t/sub/deep/d.xsl",
                     "t/.git/x.xml", "t/.hidden.xml", "t/sub/.cache/c.xml", "t/empty/.keep.xml"]:
            self.write(name, UNFORMATTED)
        self.write("t/a.txt", UNFORMATTED)
        self.write("t/secret.xml", UNFORMATTED, mode=0o000)
        os.makedirs(self.path("t/locked"), mode=0o777)
        self.write("t/locked/l.xml", UNFORMATTED)
        os.chmod(self.path("t/locked"), 0o000)
        self.addCleanup(os.chmod, self.path("t/locked"), 0o755)
        os.symlink("../a.xml", self.path("t/sub/link.xml"))
        os.symlink("a", self.path("t/linkdir"))
        os.symlink("t/a", self.path("named-link"))

    def test_walk_order_and_what_is_taken(self):
        self.make_tree()
        # Byte order: upper case first; "a" before "a.xml"; hidden entries,
        # links and other extensions are left out; unreadable ones are told.
        found = ["t/B.xml", "t/UP.XML", "t/a/inner.svg", "t/a.xml", "t/secret.xml",
                 "t/sub/deep/d.xsl"]
        r = self.run_pelmot(["--check", "t", "x/.."], preexec_fn=nobody.as_nobody)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, lines(*[n for n in found if n != "t/secret.xml"]),
                          cannot_read("t/locked", "t/secret.xml", "x/..")))
        # A trailing slash is not doubled; a link named on the command line is followed.
        self.check(["--check", "t/a/", "named-link"], status=1,
                   out=lines("t/a/inner.svg", "named-link/inner.svg"))
        # To standard output, one result after the other.
        self.check(["t/a", "t/sub"], out=(b"<r>\n  <a>x</a>\n</r>\n") * 2)

    def test_overwrites_the_files_found(self):
        self.make_tree()
        before = self.snapshot()
        r = self.run_pelmot(["-w", "t"], preexec_fn=nobody.as_nobody)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, b"", cannot_read("t/locked", "t/secret.xml")))
        after = self.snapshot()
        changed = sorted(k for k in after if after[k] != before[k])
        self.assertEqual(changed, ["t/B.xml", "t/UP.XML", "t/a.xml", "t/a/inner.svg",
                                   "t/sub/deep/d.xsl"])
        self.assertEqual(self.read("t/a.xml"), b"<r>\n  <a>x</a>\n</r>")

    def test_formatted_files_are_left_unwritten(self):
        # A file whose result is its own bytes keeps its inode and time stamps,
        # and one that cannot be written is no error; the others are written.
        formatted = b"<r>\n  <a>x</a>\n</r>"
        self.write("done.xml", formatted)
        self.write("read-only.xml", formatted, mode=0o444)
        self.write("todo.xml", b"<r><a>x</a></r>")
        old = {name: os.stat(self.path(name)) for name in ("done.xml", "read-only.xml")}
        for name in old:
            os.utime(self.path(name), ns=(1_000_000_000, 1_000_000_000))
        self.check(["-w", "done.xml", "read-only.xml", "todo.xml"], preexec_fn=nobody.as_nobody)
        for name, before in old.items():
            after = os.stat(self.path(name))
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, 1_000_000_000))
            self.assertEqual(self.read(name), formatted)
        self.assertEqual(self.read("todo.xml"), formatted)

    def test_output_file_takes_no_directory(self):
        os.mkdir(self.path("d"))
        self.write("a.xml", UNFORMATTED)
        self.check(["-o", "out.xml", "a.xml", "d"], status=2,
                   err=b"pelmot: -o cannot be combined with a directory: d\n" + TRY)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.xml", "d"])


class ParallelTest(WorkflowTest):
    def generate_tree(self, top, count):
        """Documents of every kind in nested folders; some unreadable, some
        binary, some that settle only on a second pass."""
        rng = random.Random(20261216)
        pieces = [b"<a>x</a>", b"<b/>", b"<c> </c>", b"  \n", b"text ", b"<!-- c -->",
                  b"<d k='v' a=\"1\">", b"</d>", b"<![CDATA[ x ]]>", b"\xe9", "\u00e9".encode()]
        names = []
        for k in range(count):
            name = f"{top}/{k % 7}/{k % 13}/doc{k}.xml"
            doc = b"<r>" + b"".join(rng.choice(pieces) for _ in range(rng.randrange(1, 30))) + b"</r>"
            mode = 0o666
            if k % 97 == 0:
                mode = 0o000
            elif k % 89 == 0:
                doc = PNG
            elif k % 3 == 0:
                doc = FORMATTED
            self.write(name, doc, mode)
            names.append(name)
        return names

    def test_threads_give_the_same_files_and_messages(self):
        self.generate_tree("one", 2500)
        shutil.copytree(self.path("one"), self.path("two"), symlinks=True)
        os.chmod(self.path("two"), 0o777)
        for root, dirs, _ in os.walk(self.path("two")):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o777)
        for options in (["--check"], ["--check", "-c"], ["-w", "-s"]):
            with self.subTest(options=options):
                runs = []
                for top, jobs in (("one", "1"), ("two", "4")):
                    # A file named again after its directory, and twice in a row:
                    # its second formatting starts from the first one's result.
                    args = [*options, "-j", jobs, ".", "0/0/doc0.xml", "1/1/doc1.xml", "1/1/doc1.xml"]
                    r = self.run_pelmot(args, cwd=self.path(top), preexec_fn=nobody.as_nobody)
                    runs.append((r.returncode, r.stdout, r.stderr, self.snapshot(self.path(top))))
                self.assertEqual(runs[0][0], 1)
                self.assertIn(b"binary data", runs[0][2])
                self.assertIn(b"cannot read", runs[0][2])
                self.assertEqual(runs[0], runs[1])

    def test_same_file_twice_is_formatted_twice_in_turn(self):
        # Large enough that a second thread would read it while the first formats it.
        n = 400000
        self.write("a.xml", b"<r>" + b"<a> </a>" * n + b"</r>")
        os.link(self.path("a.xml"), self.path("hard.xml"))
        # With -s, "<a> </a>" becomes "<a></a>" on the first pass and "<a/>" on the second.
        self.check(["-w", "-s", "-j", "4", "a.xml", "hard.xml"])
        self.assertEqual(self.read("a.xml"), b"<r>" + b"\n  <a/>" * n + b"\n</r>")


class BinaryGuardTest(WorkflowTest):
    def test_binary_files_are_never_overwritten(self):
        self.write("picture.png", PNG)
        self.write("image.xml", PNG)
        self.write("a.xml", UNFORMATTED)
        # UTF-16 has NUL bytes but no NUL character.
        self.write("utf16.xml", "\ufeff<r><a>x</a></r>".encode("utf-16-le"))
        binary = b"pelmot: cannot format picture.png: binary data\n"
        self.check(["-w", "picture.png", "a.xml", "image.xml", "utf16.xml"], status=1,
                   err=binary + b"pelmot: cannot format image.xml: binary data\n")
        self.assertEqual(self.read("picture.png"), PNG)
        self.assertEqual(self.read("image.xml"), PNG)
        self.assertEqual(self.read("a.xml"), b"<r>\n  <a>x</a>\n</r>")
        self.assertEqual(self.read("utf16.xml"), b"<r>\n  <a>x</a>\n</r>")
        self.check(["--check", "picture.png"], status=1, err=binary)
        # Standard output and -o format whatever they are given.
        r = self.run_pelmot(["picture.png"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertIn("\u0089PNG".encode(), r.stdout)
        self.check(["-o", "out.xml", "picture.png"])

    def test_a_refusal_is_found_before_anything_is_written(self):
        binary = b": binary data"
        documents = {
            "first.xml": (b"<r>\x00</r>", binary),
            # beyond the first window
            "late.xml": (b"<r>" + b"<a>x</a>" * 200000 + b"\x00</r>", binary),
            "mark.xml": (b"\xef\xbb\xbf<r>\x00</r>", binary),
            "utf16.xml": ("<r>\x00</r>".encode("utf-16"), binary),
            # told as refused, though they cannot be written
            "read-only.xml": (b"<r>\x00</r>", binary),
            "read-only-utf8.xml": (b"<r>caf\xc3\xa9\xff</r>", b": invalid UTF-8 at byte 9"),
        }
        for name, (data, _) in documents.items():
            self.write(name, data, mode=0o444 if name.startswith("read-only") else 0o666)
        err = b"".join(b"pelmot: cannot format " + name.encode() + why + b"\n"
                       for name, (_, why) in documents.items())
        before = self.snapshot()
        for flag in ("-w", "--check"):
            self.check([flag, *documents], status=1, err=err, preexec_fn=nobody.as_nobody)
            self.assertEqual(self.snapshot(), before)

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: workflow_test.py PATH_TO_PELMOT [unittest arguments]")
    with nobody.reachable_copy(sys.argv.pop(1)) as PELMOT:
        unittest.main()
