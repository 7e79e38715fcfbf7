#!/usr/bin/env python3
"""The manual page the build writes agrees with the binary: it lists every form
of the options the scan accepts, names the build's version, shows the messages
and exit statuses the binary gives, its "$ " examples print what they show, and
groff renders it without warnings.
Usage: manpage_test.py PATH_TO_PELMOT [unittest arguments], through CTest."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import doc_examples

PELMOT = ""
MANPAGE = ""


def option_forms(tag):
    """The option forms in an entry's tag: "-i num, --indent=num" gives -i and --indent=."""
    return set(re.findall(r"(?<![\w-])--?[A-Za-z][A-Za-z-]*=?", tag))


class ManPageTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.page = doc_examples.ManPage(MANPAGE)

    def test_options_are_those_of_the_scan(self):
        documented = set()
        for tags, body in self.page.entries("OPTIONS"):
            self.assertTrue(body.strip(), f"option {tags} has no description")
            for tag in tags:
                documented |= option_forms(tag)
        self.assertEqual(documented, doc_examples.option_forms())

    def test_version_is_the_build_s(self):
        version = subprocess.run([PELMOT, "--version"], stdout=subprocess.PIPE,
                                 check=True).stdout.decode().strip()
        self.assertEqual(version, "pelmot " + doc_examples.build_fact("PELMOT_VERSION"))
        th = next(line for line in self.page.lines if line.startswith(".TH "))
        self.assertIn(f'"{version}"', th)

    def test_messages_and_statuses_are_the_binary_s(self):
        """Each failure is provoked; its message, with the variable part replaced
        by the page's placeholder, must be a documented message whose entry
        gives the same exit status."""
        documented = {}
        for tags, body in self.page.entries("DIAGNOSTICS"):
            status = re.search(r"[Ee]xit status (\d)", body)
            self.assertIsNotNone(status, f"no exit status for {tags}")
            for tag in tags:
                documented[tag] = int(status.group(1))
        try_line = "Try 'pelmot --help' for more information."
        with tempfile.TemporaryDirectory() as directory:
            for name, text in [("doc.xml", "<r/>"), ("bad.xml", "<r/>"),
                               (".editorconfig", "root = true\n[bad.xml]\npelmot_options = -w\n")]:
                with open(os.path.join(directory, name), "w") as f:
                    f.write(text)
            cases = [
                # (arguments, standard output, the variable parts and their placeholders)
                (["nosuch.xml"], subprocess.PIPE, {"nosuch.xml": "name"}),
                (["-o", "nodir/out.xml", "doc.xml"], subprocess.PIPE, {"nodir/out.xml": "path"}),
                (["doc.xml"], "/dev/full", {}),
                (["-x"], subprocess.PIPE, {"-x": "arg"}),
                (["--outfile"], subprocess.PIPE, {"--outfile": "opt"}),
                (["-i", "-2"], subprocess.PIPE, {"-2": "value"}),
                (["--end-of-line", "cr"], subprocess.PIPE, {"cr": "value"}),
                (["--byte-order-mark=no"], subprocess.PIPE, {"no": "value"}),
                (["bad.xml"], subprocess.PIPE,
                 {"bad.xml": "name", "-w is not a formatting option": "text"}),
                (["--color", "sometimes"], subprocess.PIPE, {"sometimes": "value"}),
                (["--diff", "-w", "doc.xml"], subprocess.PIPE, {}),
            ]
            for args, stdout, placeholders in cases:
                with self.subTest(args=args):
                    out = open(stdout, "w") if stdout == "/dev/full" else stdout
                    try:
                        r = subprocess.run([PELMOT, *args], cwd=directory, stdout=out,
                                           stderr=subprocess.PIPE, timeout=60)
                    finally:
                        if out is not stdout:
                            out.close()
                    lines = r.stderr.decode().splitlines()
                    message = lines[0]
                    for variable, placeholder in placeholders.items():
                        message = message.replace(variable, placeholder)
                    self.assertIn(message, documented)
                    self.assertEqual(r.returncode, documented[message])
                    if r.returncode == 2:
                        self.assertEqual(lines[1:], [try_line])
                        self.assertIn(try_line, "\n".join(doc_examples.roff_line_text(line)
                                                          for line in self.page.lines))

    def test_examples_print_what_they_show(self):
        blocks = [b for b in self.page.example_blocks() if b and b[0].startswith("$ ")]
        self.assertGreaterEqual(len(blocks), 10)
        failures = []
        for block in blocks:
            failures += doc_examples.run_block(PELMOT, block)
        if failures:
            self.fail("\n\n".join(failures))

    def test_groff_renders_without_warnings(self):
        r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", MANPAGE],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((r.returncode, r.stderr.decode()), (0, ""))


if __name__ == "__main__":
    PELMOT = os.path.abspath(sys.argv.pop(1))
    MANPAGE = doc_examples.build_fact("PELMOT_MANPAGE")
    unittest.main()
