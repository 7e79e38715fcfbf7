#!/usr/bin/env python3
"""End-to-end tests of the pelmot command: arguments, inputs, outputs, messages
and exit statuses. Usage: command_test.py PATH_TO_PELMOT [unittest arguments]."""

import itertools
import os
import resource
import signal
import stat
import subprocess
import sys
import unittest

import doc_examples
import nobody

PELMOT = ""
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

TRY = b"Try 'pelmot --help' for more information.\n"
# What --version and --help print: set from the build before the tests run.
VERSION = b""
HELP = b""

# Documents that the default formatting leaves unchanged.
A = b"<a>x</a>"
B = b"<b>y</b>"
C = b"<c>z</c>"
NESTED = b"<r>\n  <a>x</a>\n</r>"


def bom(doc):
    """The document behind a UTF-8 byte-order mark: its result is `doc`, so a
    rewritten file shows as the mark gone."""
    return b"\xef\xbb\xbf" + doc


def big(children):
    return b"<r>" + b"\n  <a>x</a>" * children + b"\n</r>"


# Read as ISO-8859-1, so its UTF-8 result is nearly twice as long: 3007 bytes in,
# 6007 bytes out, on either side of FSIZE_LIMIT.
LATIN1 = b"<a>" + b"\xe9" * 3000 + b"</a>"
LATIN1_RESULT = b"<a>" + "\u00e9".encode() * 3000 + b"</a>"
FSIZE_LIMIT = 4096


def limit_file_size():
    """Run in the child: no file grows past FSIZE_LIMIT, and a write beyond it
    fails with EFBIG instead of raising SIGXFSZ."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FSIZE_LIMIT, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


def limit_file_size_signalled():
    """Run in the child: no file grows past FSIZE_LIMIT, and SIGXFSZ keeps the
    action that ends the process, unless the command ignores it itself."""
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FSIZE_LIMIT, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

OLD = b"<old>" + b"o" * 200 + b"</old>"  # longer than the results written over it


def cannot_read(name):
    return b"pelmot: cannot read " + name + b"\n"


def cannot_write(name):
    return b"pelmot: cannot write " + name + b"\n"


def shown(arg):
    """The argument as the command names it: ill-formed UTF-8 repaired."""
    if isinstance(arg, bytes):
        arg = arg.decode("utf-8", "replace")
    return arg.encode()


def with_content(snapshot, names, content):
    changed = dict(snapshot)
    for name in names:
        changed[name] = (changed[name][0], content) + changed[name][2:]
    return changed


class CommandTest(unittest.TestCase):
    maxDiff = 4000

    def setUp(self):
        # $TMPDIR, beside the directory the command works in: what is left in
        # it can be checked.
        self.tmpdir = nobody.scratch_tmpdir(self)
        self.fresh_dir()

    def fresh_dir(self):
        self.home, self.dir = nobody.scratch_work_tree(self)

    def path(self, name):
        """`name` is a str, or bytes for a name that is not UTF-8."""
        if isinstance(name, bytes):
            return os.path.join(os.fsencode(self.dir), name)
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=None):
        with open(self.path(name), "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(self.path(name), mode)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_pelmot(self, args, input=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                   preexec_fn=None, timeout=120):
        kwargs = {"input": input} if input is not None else {"stdin": stdin}
        # The timeout only keeps a hanging run from stalling the suite.
        return subprocess.run([PELMOT, *args], stdout=stdout, stderr=subprocess.PIPE,
                              cwd=self.dir, preexec_fn=preexec_fn, timeout=timeout,
                              env=dict(os.environ, TMPDIR=self.tmpdir, HOME=self.home), **kwargs)

    def check(self, args, status=0, out=b"", err=b"", **kwargs):
        r = self.run_pelmot(args, **kwargs)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (status, out, err))

    def skip_under_address_sanitizer(self):
        with open(PELMOT, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("the address sanitizer's own memory would be counted")

    def run_measured(self, args, stdin=subprocess.DEVNULL):
        """Runs pelmot with standard output in out.xml; its exit status and
        peak memory in KiB. A small process starts it and tells its peak: a
        child's peak counts the memory of the process it was forked from."""
        measure = ("import resource, subprocess, sys; "
                   "r = subprocess.run(sys.argv[2:], stdout=open(sys.argv[1], 'wb')); "
                   "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        r = subprocess.run([sys.executable, "-c", measure, self.path("out.xml"), PELMOT, *args],
                           stdin=stdin, stdout=subprocess.PIPE, cwd=self.dir, timeout=120,
                           env=dict(os.environ, TMPDIR=self.tmpdir, HOME=self.home))
        status, peak_kib = map(int, r.stdout.split())
        return status, peak_kib

    def snapshot(self):
        """Every entry under the directory: symbolic links by target, files by
        content, permission bits, owner, group and link count."""
        entries = {}
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                full = os.path.join(root, name)
                st = os.lstat(full)
                key = os.path.relpath(full, self.dir)
                if stat.S_ISLNK(st.st_mode):
                    entries[key] = ("link", os.readlink(full))
                elif stat.S_ISDIR(st.st_mode):
                    entries[key] = ("dir",)
                else:
                    with open(full, "rb") as f:
                        content = f.read()
                    entries[key] = ("file", content, stat.S_IMODE(st.st_mode),
                                    st.st_uid, st.st_gid, st.st_nlink)
        return entries


class InputTest(CommandTest):
    def test_standard_input(self):
        big_doc = big(10000)  # more than one 65536-byte read
        cases = [
            ([], A, A + b"\n"),
            ([], b"", b"\n"),
            ([], big_doc, big_doc + b"\n"),
            (["-c"], A, A + b"\n"),
            (["-"], NESTED, NESTED + b"\n"),
            (["-", "-"], A, A + b"\n\n"),
            (["-f", "-"], A, A + b"\n"),
            (["--infile", "-"], A, A + b"\n"),
            (["-w"], A, A + b"\n"),
        ]
        for args, data, out in cases:
            with self.subTest(args=args, size=len(data)):
                self.check(args, out=out, input=data)

    def test_standard_input_twice_from_a_file(self):
        self.write("in.xml", A)
        with open(self.path("in.xml"), "rb") as f:
            self.check(["-", "-"], out=A + b"\n\n", stdin=f)

    def test_inputs_in_order(self):
        self.write("a.xml", A)
        self.write("b.xml", B)
        self.write("n.xml", NESTED)
        self.write("empty.xml", b"")
        self.write("-h", C)
        cases = [
            (["a.xml", "b.xml"], A + b"\n" + B + b"\n"),
            (["b.xml", "a.xml"], B + b"\n" + A + b"\n"),
            (["n.xml", "empty.xml", "a.xml"], NESTED + b"\n\n" + A + b"\n"),
            (["a.xml", "-", "b.xml"], A + b"\n" + C + b"\n" + B + b"\n"),
            (["-f", "b.xml", "a.xml"], A + b"\n" + B + b"\n"),
            (["--infile", "b.xml", "a.xml", "n.xml"], A + b"\n" + NESTED + b"\n" + B + b"\n"),
            (["-f", "a.xml", "-f", "b.xml"], B + b"\n"),
            (["-f", "-h"], C + b"\n"),
            (["a.xml", "a.xml"], A + b"\n" + A + b"\n"),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.check(args, out=out, input=C)

    def test_unreadable_input_is_skipped(self):
        self.write("a.xml", A)
        self.write("b.xml", B)
        # The name as it would be repaired: never what is opened.
        self.write("f\ufffd", C)
        cases = [
            (["missing.xml", "a.xml"], A + b"\n", cannot_read(b"missing.xml")),
            (["a.xml", "missing.xml", "b.xml"], A + b"\n" + B + b"\n", cannot_read(b"missing.xml")),
            (["a.xml", "m1", "m2"], A + b"\n", cannot_read(b"m1") + cannot_read(b"m2")),
            ([""], b"", cannot_read(b"")),
            # The name is opened as given and reported repaired.
            ([b"f\xff"], b"", cannot_read(b"f\xef\xbf\xbd")),
            (["-o", "out.xml", "missing.xml", "a.xml"], b"", cannot_read(b"missing.xml")),
            (["-w", "missing.xml"], b"", cannot_read(b"missing.xml")),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                self.check(args, status=1, out=out, err=err, input=C)
        self.assertEqual(self.read("out.xml"), A)

    def test_names_are_bytes(self):
        # A name that is not UTF-8 reaches the system as given, whether it is
        # named or found in a directory; it is printed as given; a message
        # shows it repaired. The file under the repaired name is never touched.
        todo = b"<r><a>x</a></r>"
        self.write(b"caf\xe9.xml", todo)
        self.write("caf\ufffd.xml", bom(B))
        cases = [
            # args, standard output, the file written
            ([b"caf\xe9.xml"], NESTED + b"\n", None),
            (["-f", b"caf\xe9.xml"], NESTED + b"\n", None),
            (["-o", b"caf\xe9-out.xml", b"caf\xe9.xml"], b"", b"caf\xe9-out.xml"),
            (["-w", b"caf\xe9.xml"], b"", b"caf\xe9.xml"),
        ]
        for args, out, written in cases:
            with self.subTest(args=args):
                self.check(args, out=out)
                if written:
                    self.assertEqual(self.read(written), NESTED)
                self.assertEqual(self.read("caf\ufffd.xml"), bom(B))
        self.check([b"caf\xe9-missing.xml"], status=1,
                   err=cannot_read(b"caf\xef\xbf\xbd-missing.xml"))

        os.mkdir(self.path("d"))
        self.write(b"d/caf\xe9.xml", todo)
        self.write(b"d/bin\xe9.xml", b"<r>\x00</r>")
        binary = b"pelmot: cannot format d/bin\xef\xbf\xbd.xml: binary data\n"
        self.check(["--check", "d"], status=1, out=b"d/caf\xe9.xml\n", err=binary)
        self.check(["-w", "d"], status=1, err=binary)
        self.assertEqual(self.read(b"d/caf\xe9.xml"), NESTED)
        self.assertEqual(self.read("caf\ufffd.xml"), bom(B))
        self.assertEqual(sorted(os.listdir(os.fsencode(self.dir))),
                         [b"caf\xe9-out.xml", b"caf\xe9.xml", "caf\ufffd.xml".encode(), b"d"])

    def test_standard_input_read_error(self):
        # Reading a directory fails with EISDIR.
        self.write("a.xml", A)
        fd = os.open("/", os.O_RDONLY)
        self.addCleanup(os.close, fd)
        for args, out in [([], b""), (["-", "a.xml"], A + b"\n")]:
            with self.subTest(args=args):
                self.check(args, status=1, out=out, err=cannot_read(b"-"), stdin=fd)


class CommandLineTest(CommandTest):
    def setUp(self):
        super().setUp()
        self.write("a.xml", A)

    def test_help_and_version(self):
        cases = [
            (["-h"], HELP),
            (["--help"], HELP),
            (["a.xml", "-h"], HELP),
            (["missing.xml", "--help"], HELP),
            (["-h", "-v"], HELP),
            (["-h", "--bogus"], HELP),
            (["-h", "-o"], HELP),
            (["-c", "-i", "4", "-h"], HELP),
            (["-v"], VERSION),
            (["-V"], VERSION),
            (["--version"], VERSION),
            (["-v", "-h"], VERSION),
            (["a.xml", "-V", "--bogus"], VERSION),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.check(args, out=out, input=A)
        # The option lines come from the table the scan uses; around them stand
        # the usage line and the version line.
        self.assertTrue(HELP.startswith(b"Usage: pelmot [options] [file...]\n\nOptions:\n  -"))
        self.assertTrue(HELP.endswith(b"\n\n" + VERSION))
        self.assertLessEqual(doc_examples.help_options(PELMOT), doc_examples.option_forms())

    def test_usage_errors(self):
        unknown = ["--bogus", "--indent-char=x", "--output=out.xml", "-i4", "-cs", "--",
                   "--Help", "-H", "--VERSION", "-x", "---", "-o=out.xml", "--i", "-help",
                   b"-\xff"]
        cases = [(["a.xml", arg], b"unknown option " + shown(arg)) for arg in unknown]
        valued = ["-i", "--indent", "-I", "--indent-char", "-o", "--output", "--outfile",
                  "-f", "--infile", "-p", "--preserve"]
        cases += [(["a.xml", opt], b"option " + shown(opt) + b" requires a value")
                  for opt in valued]
        cases += [
            (["--bogus", "-h"], b"unknown option --bogus"),
            (["-c", "--bogus", "-v"], b"unknown option --bogus"),
            (["--bogus", "--other"], b"unknown option --bogus"),
            (["missing.xml", "-x"], b"unknown option -x"),
            (["-o", "out.xml", "a.xml", "-x"], b"unknown option -x"),
            (["-w", "a.xml", "-o"], b"option -o requires a value"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.check(args, status=2, err=b"pelmot: " + message + b"\n" + TRY, input=A)
        # Nothing was read or written.
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.xml"])
        self.assertEqual(self.read("a.xml"), A)

    def test_negative_indent(self):
        rejected = [
            (["--indent=-2", "a.xml"], b"-2"),
            (["-i", "-2"], b"-2"),
            (["a.xml", "--indent", "-7"], b"-7"),
            (["-i", "3", "-i", "-x5"], b"-x5"),
            (["-i", "-1", "--indent=-3"], b"-3"),
            (["--indent=--5"], b"--5"),
            (["-i", "2147483648"], b"2147483648"),  # wraps to -2147483648
            (["missing.xml", "-i", "-2"], b"-2"),
            (["-w", "-o", "out.xml", "a.xml", "-i", "-2"], b"-2"),
        ]
        for args, value in rejected:
            with self.subTest(args=args):
                self.check(args, status=2, err=b"pelmot: invalid indent " + value + b"\n" + TRY,
                           input=A)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.xml"])

        accepted = [
            ["-i", "-2", "-i", "3", "a.xml"],
            ["--indent=-2", "--indent=0", "a.xml"],
            ["-i", "-0", "a.xml"],
            ["--indent=-", "a.xml"],
            ["-i", "4294967298", "a.xml"],  # wraps to 2
        ]
        for args in accepted:
            with self.subTest(args=args):
                self.check(args, out=A + b"\n")

        # Help and version reached in the scan win; a scan error is reported first.
        self.check(["-i", "-2", "-h"], out=HELP)
        self.check(["--indent=-2", "a.xml", "-V"], out=VERSION)
        self.check(["-i", "-2", "--bogus"], status=2, err=b"pelmot: unknown option --bogus\n" + TRY)
        self.check(["-i", "-2", "-o"], status=2,
                   err=b"pelmot: option -o requires a value\n" + TRY)

    def test_values_are_taken_verbatim(self):
        cases = [
            ["-i", "--help", "a.xml"],
            ["--indent", "-v", "a.xml"],
            ["--indent=", "a.xml"],
            ["--indent=x", "a.xml"],
            ["-I", "-h", "a.xml"],
            ["--indent-char", "", "a.xml"],
            ["-I", "\\t", "a.xml"],
            ["-p", "--bogus", "a.xml"],
            ["--preserve", "", "a.xml"],
            ["-p", "a", "-p", " , ", "a.xml"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.check(args, out=A + b"\n")

    def test_every_flag_is_accepted(self):
        for flags in (["-c", "-s", "-S", "-l", "-C", "-b", "-n", "-a", "-E"],
                      ["--compress", "--selfclose", "--selfclose-space",
                       "--disable-inlineformatting", "--disable-correction", "--blanks",
                       "--eof-newline", "--preserve-attributes", "--encode-attributes"]):
            with self.subTest(flags=flags):
                r = self.run_pelmot(flags + ["a.xml"])
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(r.stdout.startswith(b"<a>x"), r.stdout)


class OutputTest(CommandTest):
    def test_deliveries(self):
        # Every case starts from a.xml and b.xml holding documents whose results
        # differ from their bytes, and out.xml holding OLD.
        a_in, b_in = bom(A), bom(B)
        cases = [
            # args, standard input, standard output, files after the run
            (["-o", "out.xml", "a.xml", "b.xml"], None, b"", {"out.xml": B}),
            (["--output", "out.xml", "b.xml", "a.xml"], None, b"", {"out.xml": A}),
            (["--outfile", "new.xml", "a.xml"], None, b"", {"new.xml": A}),
            (["-o", "out.xml", "-"], NESTED, b"", {"out.xml": NESTED}),
            (["-o", "x.xml", "-o", "y.xml", "a.xml"], None, b"", {"y.xml": A}),
            (["-o", "a.xml", "a.xml"], None, b"", {"a.xml": A}),
            (["-o", "-", "a.xml"], C, b"", {"-": A}),
            (["-o", "-h", "a.xml"], None, b"", {"-h": A}),
            (["-w", "a.xml"], None, b"", {"a.xml": A}),
            (["--overwrite", "a.xml", "b.xml"], None, b"", {"a.xml": A, "b.xml": B}),
            (["-w", "-o", "out.xml", "a.xml"], None, b"", {"a.xml": A}),
            (["-o", "new.xml", "-w", "a.xml"], None, b"", {"a.xml": A}),
            (["-w", "-o", "out.xml", "-"], C, b"", {"out.xml": C}),
            (["-w", "a.xml", "-"], C, C + b"\n", {"a.xml": A}),
            (["-w", "-f", "b.xml", "a.xml"], None, b"", {"a.xml": A, "b.xml": B}),
        ]
        for args, data, out, changed in cases:
            with self.subTest(args=args):
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))
                self.write("a.xml", a_in)
                self.write("b.xml", b_in)
                self.write("out.xml", OLD)
                expected = {"a.xml": a_in, "b.xml": b_in, "out.xml": OLD, **changed}
                self.check(args, out=out, input=data)
                self.assertEqual({name: self.read(name) for name in os.listdir(self.dir)},
                                 expected)

    def test_files_get_what_standard_output_prints(self):
        # A regular file is formatted as it is read on every path: -o, -w
        # through a rename and in place (a hard link), and --check.
        documents = {}
        for name in sorted(os.listdir(FIXTURES)):
            with open(os.path.join(FIXTURES, name), "rb") as f:
                documents[name] = f.read().decode()
        encodings = {
            "utf-8": lambda text: text.encode(),
            "utf-8 with a mark": lambda text: bom(text.encode()),
            "utf-16": lambda text: text.encode("utf-16"),
            "latin-1": lambda text: (text + "<!--\u00e9-->").encode("latin-1", "xmlcharrefreplace"),
        }
        cases = list(itertools.product(documents, encodings, [[]]))
        # Longer than the window a file is read through, in every encoding.
        documents["long"] = "<r>" + documents["catalogue.xml"].split("?>", 1)[1] * 1000 + "</r>"
        cases += [("long", encoding, []) for encoding in encodings]
        cases += itertools.product(documents, ["utf-8"], [["-c", "-s"]])
        for name, encoding, options in cases:
            with self.subTest(name=name, encoding=encoding, options=options):
                data = encodings[encoding](documents[name])
                self.write("in.xml", data)
                printed = self.run_pelmot([*options, "in.xml"])
                self.assertEqual((printed.returncode, printed.stderr, printed.stdout[-1:]), (0, b"", b"\n"))
                result = printed.stdout[:-1]
                self.check([*options, "--check", "in.xml"], status=int(result != data),
                           out=b"in.xml\n" if result != data else b"")
                self.check([*options, "-o", "out.xml", "in.xml"])
                self.write("w.xml", data)
                self.write("h.xml", data)
                os.link(self.path("h.xml"), self.path("h-link.xml"))
                self.check([*options, "-w", "w.xml", "h.xml"])
                self.assertEqual([self.read(n) == result for n in ("out.xml", "w.xml", "h-link.xml")],
                                 [True] * 3)
                self.assertEqual(os.stat(self.path("h.xml")).st_nlink, 2)
                os.unlink(self.path("h-link.xml"))

    def test_utf8_with_a_stray_byte_is_not_rewritten(self):
        # UTF-8 but for the 0xFF at byte 16. Read as ISO-8859-1, as printing and
        # -o still read it, each "\u00e9" and "\u00e8" would become two characters.
        data = b"<a>caf\xc3\xa9 cr\xc3\xa8me\xff</a>"
        self.write("f.xml", data)
        err = b"pelmot: cannot format f.xml: invalid UTF-8 at byte 16\n"
        for flag in ("--check", "-w"):
            with self.subTest(flag=flag):
                self.check([flag, "f.xml"], status=1, err=err)
                self.assertEqual(self.read("f.xml"), data)
        self.check(["--check", "-"], status=1, err=err.replace(b"f.xml", b"-"), input=data)
        as_latin1 = data.decode("latin-1").encode()
        self.check(["f.xml"], out=as_latin1 + b"\n")
        self.check(["-o", "out.xml", "f.xml"])
        self.assertEqual(self.read("out.xml"), as_latin1)

    def test_new_file_permissions_follow_the_umask(self):
        self.write("a.xml", A)
        for mask in (0o022, 0o027, 0o002):
            with self.subTest(umask=oct(mask)):
                name = "new%o.xml" % mask
                self.check(["-o", name, "a.xml"], preexec_fn=lambda: os.umask(mask))
                self.assertEqual(self.read(name), A)
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o666 & ~mask)

    def test_unwritable_output(self):
        self.write("a.xml", A)
        self.write("b.xml", B)
        os.mkdir(self.path("dir"))
        cases = [
            (["-o", "missing/out.xml", "a.xml", "b.xml"], b"", cannot_write(b"missing/out.xml") * 2),
            (["-o", "dir", "a.xml"], b"", cannot_write(b"dir")),
            (["-o", "", "a.xml"], b"", cannot_write(b"")),
            (["-o", "a.xml/x", "-"], b"", cannot_write(b"a.xml/x")),
            (["-w", "a.xml", "-o", "dir", "-"], b"", cannot_write(b"dir")),
        ]
        before = self.snapshot()
        for args, out, err in cases:
            with self.subTest(args=args):
                self.check(args, status=1, out=out, err=err, input=C)
                self.assertEqual(self.snapshot(), before)

    def test_permissions_bind_an_unprivileged_user(self):
        # As root, the command runs as nobody, so permission bits bind it too.
        self.write("a.xml", A)
        self.write("secret.xml", A, mode=0o000)
        self.write("ro.xml", OLD, mode=0o444)
        self.write("ro-in.xml", bom(A), mode=0o444)
        os.mkdir(self.path("ro-dir"))
        self.write("ro-dir/in.xml", bom(A), mode=0o666)
        os.chmod(self.path("ro-dir"), 0o555)
        os.chmod(self.dir, 0o777)
        before = self.snapshot()
        cases = [
            (["secret.xml", "a.xml"], A + b"\n", cannot_read(b"secret.xml")),
            (["-o", "ro.xml", "a.xml"], b"", cannot_write(b"ro.xml")),
            (["-w", "ro-in.xml"], b"", cannot_write(b"ro-in.xml")),
            (["-o", "ro-dir/new.xml", "a.xml"], b"", cannot_write(b"ro-dir/new.xml")),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                r = self.run_pelmot(args, preexec_fn=nobody.as_nobody)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, out, err))
        # A file in a directory that cannot take a temporary file is rewritten in place.
        r = self.run_pelmot(["-w", "ro-dir/in.xml"], preexec_fn=nobody.as_nobody)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        os.chmod(self.path("ro-dir"), 0o755)
        self.assertEqual(self.read("ro-dir/in.xml"), A)
        self.assertEqual(sorted(os.listdir(self.path("ro-dir"))), ["in.xml"])
        os.chmod(self.path("ro-dir"), 0o555)
        before["ro-dir/in.xml"] = self.snapshot()["ro-dir/in.xml"]
        self.assertEqual(self.snapshot(), before)

    def test_pipes_named_as_paths_are_read(self):
        self.write("a.xml", A)
        self.check(["/dev/stdin", "a.xml"], out=NESTED + b"\n" + A + b"\n", input=b"<r><a>x</a></r>")
        os.mkfifo(self.path("fifo"))
        writer = subprocess.Popen(["sh", "-c", "printf '<r><a>x</a></r>' > fifo"], cwd=self.dir)
        self.addCleanup(writer.wait)
        self.check(["fifo", "a.xml"], out=NESTED + b"\n" + A + b"\n")

    def test_fifo_is_written_directly(self):
        self.write("a.xml", A)
        os.mkfifo(self.path("fifo"))
        # A reader that is already open lets the writer open without blocking.
        fd = os.open(self.path("fifo"), os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        self.check(["-o", "fifo", "a.xml"])
        self.assertEqual(os.read(fd, 100), A)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.xml", "fifo"])

    def test_only_a_regular_file_is_overwritten(self):
        # A pipe or a FIFO has no old content to keep: it is neither read nor
        # written, and a FIFO without a writer does not hold the run up.
        with self.subTest(input="pipe"):
            read_end, write_end = os.pipe()
            self.addCleanup(os.close, read_end)
            os.write(write_end, b"<r><a>x</a></r>")
            os.close(write_end)
            self.check(["-w", "/dev/stdin"], status=1, err=cannot_write(b"/dev/stdin"),
                       stdin=read_end)
            self.assertEqual(os.read(read_end, 100), b"<r><a>x</a></r>")
        with self.subTest(input="FIFO"):
            os.mkfifo(self.path("fifo"))
            r = self.run_pelmot(["-w", "fifo"], timeout=10)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", cannot_write(b"fifo")))
            self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))
        self.assertEqual(sorted(os.listdir(self.dir)), ["fifo"])
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_few_descriptors_serve_many_files(self):
        # Three descriptors beyond the standard streams, for every job at once.
        names = [f"d/{k:03}.xml" for k in range(300)]
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        few = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (6, hard))
        os.mkdir(self.path("d"))
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                for name in names:
                    self.write(name, b"<r><a>x</a></r>")
                self.check(["--check", "-j", jobs, "d"], status=1,
                           out=b"".join(name.encode() + b"\n" for name in names), preexec_fn=few)
                self.check(["-w", "-j", jobs, "d"], preexec_fn=few)
                self.assertEqual([name for name in names if self.read(name) != NESTED], [])
                self.assertEqual(len(os.listdir(self.path("d"))), len(names))
                self.assertEqual(os.listdir(self.tmpdir), [])


class ReplacementTest(CommandTest):
    """Replacing an existing file keeps what a rename would lose, and a failed
    replacement leaves everything as it was."""

    CASES = [(flag, kind) for flag in ("-o", "-w") for kind in ("plain", "hardlink", "symlink")]

    def lay_out(self, kind, content):
        """The file to replace, t/real.xml, owned by someone else when possible;
        returns the name that reaches it and the names of the file."""
        os.mkdir(self.path("t"))
        self.write("t/real.xml", content, mode=0o604)
        if os.geteuid() == 0:
            os.chown(self.path("t/real.xml"), 65534, 65534)
        if kind == "hardlink":
            os.link(self.path("t/real.xml"), self.path("t/other.xml"))
            return "t/real.xml", ["t/real.xml", "t/other.xml"]
        if kind == "symlink":
            # Relative to the link's own directory, not to the working directory.
            os.mkdir(self.path("l"))
            os.symlink("../t/real.xml", self.path("l/link.xml"))
            return "l/link.xml", ["t/real.xml"]
        return "t/real.xml", ["t/real.xml"]

    def replace(self, flag, kind, document, limit=None):
        """In a fresh directory, replaces the file with the result of `document`:
        "-o" writes it over OLD, "-w" rewrites the file holding it and then a
        second input. Returns the name used, the file's names, the result, the
        snapshot before and the inode before."""
        self.fresh_dir()
        if flag == "-o":
            name, names = self.lay_out(kind, OLD)
            self.write("in.xml", document)
            args = ["-o", name, "in.xml"]
        else:
            name, names = self.lay_out(kind, document)
            self.write("good.xml", bom(A))
            args = ["-w", name, "good.xml"]
        before = self.snapshot()
        inode = os.stat(self.path("t/real.xml")).st_ino

        r = self.run_pelmot(args, preexec_fn=limit)
        if flag == "-w":
            before = with_content(before, ["good.xml"], A)
        return name, names, r, before, inode

    def test_replacement_keeps_links_owner_and_mode(self):
        for flag, kind in self.CASES:
            with self.subTest(flag=flag, kind=kind):
                name, names, r, before, inode = self.replace(flag, kind, bom(A))
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                self.assertEqual(self.snapshot(), with_content(before, names, A))
                if kind == "hardlink":
                    self.assertEqual(os.stat(self.path("t/real.xml")).st_ino, inode)

    def test_failed_replacement_leaves_the_old_file(self):
        # The result is larger than the file-size limit; the old file is not.
        for flag, kind in self.CASES:
            with self.subTest(flag=flag, kind=kind):
                name, names, r, before, inode = self.replace(flag, kind, LATIN1,
                                                             limit=limit_file_size)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (1, b"", cannot_write(name.encode())))
                # For "-w" the run went on with the next input.
                self.assertEqual(self.snapshot(), before)
                self.assertEqual(os.stat(self.path("t/real.xml")).st_ino, inode)

    def test_result_under_the_size_limit_is_written(self):
        # Shows that the failure above comes from the size of the result alone.
        document = big(300)
        for flag, kind in self.CASES:
            with self.subTest(flag=flag, kind=kind):
                name, names, r, before, inode = self.replace(flag, kind, bom(document),
                                                             limit=limit_file_size)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                self.assertEqual(self.snapshot(), with_content(before, names, document))

    def test_file_size_limit_is_a_write_error(self):
        # Where SIGXFSZ would end the process, the command ignores it: the
        # write past the limit fails, and the run goes on.
        for flag, kind in self.CASES:
            with self.subTest(flag=flag, kind=kind):
                name, names, r, before, inode = self.replace(flag, kind, LATIN1,
                                                             limit=limit_file_size_signalled)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (1, b"", cannot_write(name.encode())))
                self.assertEqual(self.snapshot(), before)
                self.assertEqual(os.stat(self.path("t/real.xml")).st_ino, inode)
                self.assertEqual(os.listdir(self.tmpdir), [])
        self.write("in.xml", LATIN1)
        before = self.snapshot()
        self.check(["-o", "new.xml", "in.xml"], status=1, err=cannot_write(b"new.xml"),
                   preexec_fn=limit_file_size_signalled)
        self.assertEqual(self.snapshot(), before)

    def test_failed_creation_leaves_nothing(self):
        self.write("in.xml", LATIN1)
        os.symlink("target.xml", self.path("link.xml"))
        before = self.snapshot()

        for name in ("new.xml", "link.xml"):
            with self.subTest(name=name):
                self.check(["-o", name, "in.xml"], status=1, err=cannot_write(name.encode()),
                           preexec_fn=limit_file_size)
                self.assertEqual(self.snapshot(), before)

    def test_dangling_symlink_creates_its_target(self):
        self.write("a.xml", A)
        os.symlink("target.xml", self.path("link.xml"))
        self.check(["-o", "link.xml", "a.xml"])
        self.assertEqual(os.readlink(self.path("link.xml")), "target.xml")
        self.assertEqual(self.read("target.xml"), A)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.xml", "link.xml", "target.xml"])


class StreamTest(CommandTest):
    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_full_standard_output(self):
        self.write("a.xml", A)
        with open("/dev/full", "wb") as full:
            self.check(["a.xml"], status=1, out=None, err=b"pelmot: cannot write standard output\n",
                       stdout=full)

    def test_closed_pipe_ends_quietly(self):
        self.write("big.xml", big(400000))  # several MB: more than any pipe holds
        p = subprocess.Popen([PELMOT, "big.xml"], cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.stdout.read(1), b"<")
        p.stdout.close()
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual((p.wait(), err), (-signal.SIGPIPE, b""))

    def test_piped_standard_input_takes_memory_as_it_comes(self):
        # Printed standard input is held in memory up to 64 MiB: what that
        # takes grows with what the pipe gives, not with the limit.
        self.skip_under_address_sanitizer()
        document = b"<r>" + b"<a>x</a>" * (1 << 19) + b"</r>"  # 4 MiB
        self.write("in.xml", document)
        with open(self.path("in.xml"), "rb") as source:
            cat = subprocess.Popen(["cat"], stdin=source, stdout=subprocess.PIPE)
            status, peak_kib = self.run_measured(["-c"], stdin=cat.stdout)
            cat.stdout.close()
            cat.wait()
        self.assertEqual((status, self.read("out.xml")), (0, document + b"\n"))
        self.assertLess(peak_kib, 40 << 10)

    def test_endless_input_fails_in_bounded_memory(self):
        # A device or a pipe that never ends is held in a temporary file, not
        # in memory: the file-size limit ends it. SIGXFSZ keeps its action.
        with open(PELMOT, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("the address sanitizer needs more address space")

        def bound():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))
            resource.setrlimit(resource.RLIMIT_FSIZE,
                               (100 << 20, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        with open("/dev/zero", "rb") as zero:
            for args, name in ((["--check", "/dev/zero"], b"/dev/zero"),
                               (["-o", "out.xml", "/dev/zero"], b"/dev/zero"),
                               (["-o", "out.xml", "-"], b"-")):
                with self.subTest(args=args):
                    self.check(args, status=1, err=cannot_read(name), stdin=zero,
                               preexec_fn=bound)
                    self.assertEqual(os.listdir(self.dir), [])
                    self.assertEqual(os.listdir(self.tmpdir), [])
        # A FIFO that ends is formatted as before.
        os.mkfifo(self.path("fifo"))
        for args, status, out in ((["-o", "out.xml", "fifo"], 0, b""),
                                  (["--check", "fifo"], 1, b"fifo\n")):
            with self.subTest(args=args):
                writer = subprocess.Popen(["sh", "-c", "printf '<r><a>x</a></r>' > fifo"],
                                          cwd=self.dir)
                self.check(args, status=status, out=out, preexec_fn=bound)
                self.assertEqual(writer.wait(), 0)
        self.assertEqual(self.read("out.xml"), NESTED)
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_one_document_on_several_threads(self):
        # A document of a few MiB is written in chunks on the threads; the
        # result is the one a single thread writes, printed or written back.
        parts = []
        for name in ("catalogue.xml", "page.xhtml", "drawing.svg", "report.xml"):
            with open(os.path.join(FIXTURES, name), "rb") as f:
                parts.append(f.read().split(b"?>", 1)[-1].replace(b"<!DOCTYPE html>", b""))
        body = b"".join(parts) + b"<pre xml:space='preserve'> <!-- <a> --> <b> x </b> </pre>"
        document = b"<r>" + body * (3 * 2 ** 21 // len(body)) + b"</r>"
        self.write("big.xml", document)
        for mode in ([], ["-c"], ["-l", "--indent", "4"]):
            with self.subTest(mode=mode):
                alone = self.run_pelmot([*mode, "-j", "1", "big.xml"])
                self.assertEqual(alone.returncode, 0)
                for jobs in ("2", "3"):
                    self.check([*mode, "-j", jobs, "big.xml"], out=alone.stdout)
                self.check([*mode, "-j", "3", "-w", "big.xml"])
                self.assertEqual(self.read("big.xml") + b"\n", alone.stdout)
                self.write("big.xml", document)

    def test_one_document_on_threads_in_bounded_memory(self):
        # A long stretch without an end tag, where the text cannot be cut, is
        # written in its turn, not held: memory stays bounded.
        self.skip_under_address_sanitizer()
        document = b"<r><a></a>" + b"<!-- c -->x<?p i?>" * (1 << 21) + b"</r>"  # 34 MiB
        self.write("in.xml", document)
        for mode in ([], ["-c"]):
            with self.subTest(mode=mode):
                alone = self.run_pelmot([*mode, "-j", "1", "in.xml"])
                status, peak_kib = self.run_measured([*mode, "-j", "2", "in.xml"])
                self.assertEqual((status, self.read("out.xml")), (0, alone.stdout))
                self.assertLess(peak_kib, 40 << 10)

    def test_out_of_memory(self):
        with open(PELMOT, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("the address sanitizer needs more address space")
        chunk = A * (1 << 17)
        with open(self.path("huge.xml"), "wb") as f:
            for _ in range((150 << 20) // len(chunk)):
                f.write(chunk)
        huge_size = os.path.getsize(self.path("huge.xml"))
        self.write("a.xml", A)

        def cap(limit):
            return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        # A file is read as its result goes to standard output in pieces, so
        # it formats in less memory than it takes; so does standard input,
        # which beyond 64 MiB goes on into a temporary file.
        for args, stdin_path in ((["huge.xml", "a.xml"], None), (["-", "a.xml"], "huge.xml")):
            with open(self.path(stdin_path or "a.xml"), "rb") as f:
                r = self.run_pelmot(args, stdin=f, preexec_fn=cap(128 << 20))
            self.assertEqual((r.returncode, len(r.stdout), r.stdout.endswith(b"\n" + A + b"\n"), r.stderr),
                             (0, huge_size + len(A) + 2, True, b""), args)
        # A file is also read as it is checked or written, its result
        # written as it is made, through a rename or in place (a hard link).
        self.write("b.xml", b"<b><a>x</a></b>")
        self.check(["--check", "huge.xml"], preexec_fn=cap(128 << 20))
        self.check(["-w", "huge.xml", "b.xml"], preexec_fn=cap(128 << 20))
        self.assertEqual(self.read("b.xml"), b"<b>\n  <a>x</a>\n</b>")
        os.link(self.path("huge.xml"), self.path("link.xml"))
        self.check(["-w", "huge.xml"], preexec_fn=cap(128 << 20))
        self.assertEqual(os.path.getsize(self.path("huge.xml")), huge_size)  # already formatted
        # So is a document in another encoding, decoded as it is read.
        with open(self.path("huge.xml"), "ab") as f:
            f.write(b"\xe9")
        self.check(["--check", "huge.xml"], status=1, out=b"huge.xml\n", preexec_fn=cap(128 << 20))
        # A construct that does not fit leaves the file as it was.
        with open(self.path("huge.xml"), "r+b") as f:
            f.write(b"<!--")
        self.check(["-w", "huge.xml", "b.xml"], status=1,
                   err=b"pelmot: cannot format huge.xml: out of memory\n", preexec_fn=cap(128 << 20))
        self.assertEqual(os.path.getsize(self.path("huge.xml")), huge_size + 1)
        self.assertEqual(os.stat(self.path("link.xml")).st_nlink, 2)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.xml", "b.xml", "huge.xml", "link.xml"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: command_test.py PATH_TO_PELMOT [unittest arguments]")
    with nobody.reachable_copy(sys.argv.pop(1)) as PELMOT:
        VERSION = f"pelmot {doc_examples.build_fact('PELMOT_VERSION')}\n".encode()
        HELP = subprocess.run([PELMOT, "--help"], stdout=subprocess.PIPE, check=True).stdout
        unittest.main()
