#!/usr/bin/env python3
"""End-to-end tests of the settings .editorconfig files give: each property,
sections by glob, pelmot_options, the command line over them, --no-editorconfig
and --stdin-filepath. Each test works in a tree whose top .editorconfig says
root = true, with a HOME of its own, so that no file of the machine counts.
Usage: editorconfig_command_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import subprocess
import sys
import tempfile
import unittest

PELMOT = ""

DOC = b"<r><a/><xsl:text> </xsl:text></r>"
BOM = b"\xef\xbb\xbf"


def result(*lines, end=b"\n"):
    """A result as printed: its lines, each followed by `end`."""
    return b"".join(line + end for line in lines)


DEFAULT = result(b"<r>", b"  <a></a>", b"  <xsl:text></xsl:text>", b"</r>")


class EditorConfigTest(unittest.TestCase):
    maxDiff = 4000

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        with open(os.path.join(tmp.name, ".editorconfig"), "w") as f:
            f.write("root = true\n")
        self.home = os.path.join(tmp.name, "home")
        os.mkdir(self.home)
        self.dir = os.path.join(tmp.name, "work")
        os.mkdir(self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def run_pelmot(self, args, input=b""):
        return subprocess.run([PELMOT, *args], input=input, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=120,
                              env=dict(os.environ, HOME=self.home))

    def check(self, args, status=0, out=b"", err="", input=b""):
        r = self.run_pelmot(args, input)
        self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (status, out, err))

    def test_each_property(self):
        cases = [
            ("indent_style = tab\nindent_size = 4",
             result(b"<r>", b"\t<a></a>", b"\t<xsl:text></xsl:text>", b"</r>")),
            ("indent_style = space\nindent_size = 4",
             result(b"<r>", b"    <a></a>", b"    <xsl:text></xsl:text>", b"</r>")),
            ("indent_size = 1", result(b"<r>", b" <a></a>", b" <xsl:text></xsl:text>", b"</r>")),
            ("end_of_line = crlf",
             result(b"<r>", b"  <a></a>", b"  <xsl:text></xsl:text>", b"</r>", end=b"\r\n")),
            ("insert_final_newline = true", DEFAULT + b"\n"),
            ("charset = utf-8-bom", BOM + DEFAULT),
            # Other charsets are not applied: the result is UTF-8.
            ("charset = latin1", DEFAULT),
            ("charset = utf-16le", DEFAULT),
            # Values that mean nothing here, and properties of other tools.
            ("indent_size = tab\nend_of_line = cr\ntrim_trailing_whitespace = true", DEFAULT),
            ("pelmot_options = --preserve xsl:text --selfclose",
             result(b"<r>", b"  <a/>", b"  <xsl:text> </xsl:text>", b"</r>")),
            ("pelmot_options = -s -p xsl:text",
             result(b"<r>", b"  <a/>", b"  <xsl:text> </xsl:text>", b"</r>")),
            ("pelmot_options = --compress", b"<r><a/><xsl:text/></r>\n"),
        ]
        self.write("doc.xml", DOC)
        for properties, out in cases:
            with self.subTest(properties=properties):
                self.write(".editorconfig", f"[*.xml]\n{properties}\n")
                self.check(["doc.xml"], out=out)
        # With -w, the file holds the result.
        self.write(".editorconfig", "[*]\ncharset = utf-8-bom\nend_of_line = crlf\n"
                   "insert_final_newline = true\n")
        self.check(["-w", "doc.xml"])
        self.assertEqual(self.read("doc.xml"),
                         BOM + b"<r>\r\n  <a></a>\r\n  <xsl:text></xsl:text>\r\n</r>\r\n")
        self.check(["--check", "doc.xml"])

    def test_sections_by_glob_and_directory(self):
        self.write(".editorconfig", "[*]\nindent_size = 4\n"
                   "[*.{xsl,xslt}]\npelmot_options = --preserve xsl:text --selfclose\n"
                   "[only.xml]\nindent_size = 1\n")
        self.write("sub/.editorconfig", "[*.xml]\nindent_style = tab\n")
        names = ["a.xml", "a.xsl", "only.xml", "sub/b.xml", "sub/c.xslt", "sub/only.xml",
                 "sub/d.svg"]
        for name in names:
            self.write(name, DOC)
        self.check(["-w", "."])
        def file(indent, empty, text):
            return b"\n".join([b"<r>", indent + empty, indent + text, b"</r>"])
        four = file(b"    ", b"<a></a>", b"<xsl:text></xsl:text>")
        tab = file(b"\t", b"<a></a>", b"<xsl:text></xsl:text>")
        self.assertEqual({name: self.read(name) for name in names}, {
            "a.xml": four,
            "a.xsl": file(b"    ", b"<a/>", b"<xsl:text> </xsl:text>"),
            "only.xml": file(b" ", b"<a></a>", b"<xsl:text></xsl:text>"),
            "sub/b.xml": tab,
            "sub/c.xslt": file(b"    ", b"<a/>", b"<xsl:text> </xsl:text>"),
            "sub/only.xml": tab,
            "sub/d.svg": four,
        })
        # Each file as formatted is what --check expects.
        self.check(["--check", "."])
        self.check(["--check", "--no-editorconfig", "."], status=1,
                   out=b"".join(name.encode() + b"\n" for name in
                                ["./a.xml", "./a.xsl", "./only.xml", "./sub/b.xml",
                                 "./sub/c.xslt", "./sub/d.svg", "./sub/only.xml"]))

    def test_root_stops_the_search(self):
        self.write(".editorconfig", "[*]\nindent_size = 8\n")
        self.write("sub/.editorconfig", "root = true\n[*.xml]\ninsert_final_newline = true\n")
        self.write("sub/a.xml", DOC)
        self.write("a.xml", DOC)
        self.check(["sub/a.xml"], out=DEFAULT + b"\n")
        self.check(["a.xml"], out=result(b"<r>", b"        <a></a>",
                                         b"        <xsl:text></xsl:text>", b"</r>"))

    def test_command_line_overrides(self):
        self.write(".editorconfig", "[*]\nindent_style = tab\nend_of_line = crlf\n"
                   "insert_final_newline = true\ncharset = utf-8-bom\n"
                   "pelmot_options = --selfclose --preserve xsl:text --blanks\n")
        self.write("doc.xml", DOC)
        self.check(["-i", "2", "-I", " ", "--end-of-line", "lf", "--no-eof-newline",
                    "--byte-order-mark=never", "--no-selfclose", "-p", "", "doc.xml"],
                   out=DEFAULT)
        # Options not given keep what .editorconfig set.
        self.check(["-i", "3", "doc.xml"],
                   out=BOM + result(b"<r>", b"\t\t\t<a/>", b"\t\t\t<xsl:text> </xsl:text>",
                                    b"</r>", b"", end=b"\r\n"))
        self.check(["--no-editorconfig", "doc.xml"], out=DEFAULT)
        self.check(["--no-editorconfig", "-s", "doc.xml"],
                   out=result(b"<r>", b"  <a/>", b"  <xsl:text/>", b"</r>"))

    def test_refused_pelmot_options_fail_the_file(self):
        cases = [
            ("--overwrite", "--overwrite is not a formatting option"),
            ("--selfclose -w", "-w is not a formatting option"),
            ("--check", "--check is not a formatting option"),
            ("--output out.xml", "--output is not a formatting option"),
            ("--jobs 2", "--jobs is not a formatting option"),
            ("--no-editorconfig", "--no-editorconfig is not a formatting option"),
            ("--help", "--help is not a formatting option"),
            ("--selfclos", "unknown option --selfclos"),
            ("--indent", "option --indent requires a value"),
            ("--indent=-1", "invalid indent -1"),
            ("--end-of-line cr", "invalid end of line cr"),
            ("other.xml", "other.xml is not an option"),
        ]
        self.write("a.xml", b"<a>x</a>")
        self.write("c.xml", b"<c>z</c>")
        for value, error in cases:
            with self.subTest(value=value):
                self.write(".editorconfig", f"[b.xml]\npelmot_options = {value}\n")
                self.write("b.xml", DOC)
                message = f"pelmot: cannot format b.xml: .editorconfig: {error}\n"
                # The run goes on: the other files are formatted.
                self.check(["a.xml", "b.xml", "c.xml"], status=1,
                           out=b"<a>x</a>\n<c>z</c>\n", err=message)
                self.check(["-w", "b.xml", "a.xml"], status=1, err=message)
                self.assertEqual(self.read("b.xml"), DOC)
                self.check(["--check", "."], status=1, err=message.replace(" b.xml", " ./b.xml"))
                self.check(["--no-editorconfig", "--check", "a.xml", "c.xml"])

    def test_unparsable_file_fails_the_files_under_it(self):
        self.write(".editorconfig", "[*]\nindent_size = 4\nnot a property\n")
        self.write("a.xml", DOC)
        path = os.path.join(self.dir, ".editorconfig")
        self.check(["a.xml"], status=1,
                   err=f"pelmot: cannot format a.xml: .editorconfig: cannot parse {path} at line 3\n")
        self.check(["--no-editorconfig", "a.xml"], out=DEFAULT)

    def test_stdin_filepath(self):
        self.write(".editorconfig", "[*.xsl]\npelmot_options = --selfclose\n"
                   "[sub/**]\nindent_size = 4\n[bad.xml]\npelmot_options = -w\n")
        selfclosed = result(b"<r>", b"  <a/>", b"  <xsl:text/>", b"</r>")
        # Settings by the name, which need not exist; standard input alone has none.
        self.check(["--stdin-filepath", "x.xsl"], out=selfclosed, input=DOC)
        self.check(["--stdin-filepath", "x.xsl", "-"], out=selfclosed, input=DOC)
        self.check(["-"], out=DEFAULT, input=DOC)
        self.check(["--stdin-filepath", "sub/deeper/x.xml"],
                   out=result(b"<r>", b"    <a></a>", b"    <xsl:text></xsl:text>", b"</r>"),
                   input=DOC)
        self.check(["--stdin-filepath", "x.xsl", "--no-editorconfig"], out=DEFAULT, input=DOC)
        # Messages name it.
        self.check(["--check", "--stdin-filepath", "x.xml"], status=1, out=b"x.xml\n", input=DOC)
        self.check(["--check", "--stdin-filepath", "x.xml"], input=DEFAULT[:-1])
        self.check(["--stdin-filepath", "bad.xml"], status=1, input=DOC,
                   err="pelmot: cannot format bad.xml: .editorconfig: -w is not a formatting option\n")
        # The guards of -w: a message, nothing on standard output.
        refused = [
            (b"<a>\x00</a>", "binary data"),
            (b"<q>caf\xc3\xa9 cr\xc3\xa8me \xff</q>", "invalid UTF-8 at byte 17"),
        ]
        for data, error in refused:
            with self.subTest(data=data):
                message = f"pelmot: cannot format x.xml: {error}\n"
                self.check(["--stdin-filepath", "x.xml"], status=1, err=message, input=data)
                self.check(["--stdin-filepath", "x.xml", "-o", "out.xml"], status=1,
                           err=message, input=data)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.xml")))
                self.check(["--check", "--stdin-filepath", "x.xml"], status=1, err=message,
                           input=data)
                # Without it, standard input is formatted whatever it holds.
                r = self.run_pelmot([], data)
                self.assertEqual((r.returncode, r.stderr), (0, b""))


if __name__ == "__main__":
    PELMOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
