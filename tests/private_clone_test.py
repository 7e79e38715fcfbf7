#!/usr/bin/env python3
"""The tests that run the command as nobody give their verdict wherever the clone
lies: from a checkout under a directory only its owner may enter, with a
private $TMPDIR, they pass as they do here.
Usage: private_clone_test.py PATH_TO_PELMOT [unittest arguments]."""

import ast
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PELMOT = ""
TESTS = os.path.dirname(os.path.abspath(__file__))


def names_as_nobody(function):
    return any(isinstance(node, ast.Name) and node.id == "as_nobody" or
               isinstance(node, ast.Attribute) and node.attr == "as_nobody"
               for node in ast.walk(function))


def nobody_tests():
    """{test file: its test methods that run the command as nobody}, found as
    the methods that name as_nobody."""
    found = {}
    for name in sorted(os.listdir(TESTS)):
        if not name.endswith("_test.py"):
            continue
        with open(os.path.join(TESTS, name), encoding="utf-8") as f:
            tree = ast.parse(f.read())
        methods = sorted(node.name for node in ast.walk(tree)
                         if isinstance(node, ast.FunctionDef) and node.name.startswith("test")
                         and names_as_nobody(node))
        if methods:
            found[name] = methods
    return found


class PrivateCloneTest(unittest.TestCase):
    def test_nobody_tests_pass_in_a_private_clone(self):
        tests = nobody_tests()
        self.assertTrue(tests)
        with tempfile.TemporaryDirectory() as private:
            os.chmod(private, 0o700)
            # The test files and the built command, where a clone would have them.
            clone = os.path.join(private, "clone")
            shutil.copytree(TESTS, os.path.join(clone, "tests"),
                            ignore=shutil.ignore_patterns("__pycache__"))
            program = os.path.join(clone, "build", os.path.basename(PELMOT))
            os.mkdir(os.path.dirname(program))
            shutil.copy2(PELMOT, program)
            tmpdir = os.path.join(private, "tmp")
            os.mkdir(tmpdir, 0o700)
            for script, methods in tests.items():
                with self.subTest(script=script):
                    selected = [arg for method in methods for arg in ("-k", method)]
                    r = subprocess.run([sys.executable, os.path.join(clone, "tests", script),
                                        program, *selected],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       env=dict(os.environ, TMPDIR=tmpdir), timeout=600)
                    said = r.stderr.decode(errors="replace")
                    self.assertEqual(r.returncode, 0, said)
                    ran = re.search(r"^Ran (\d+) tests? ", said, re.M)
                    self.assertGreaterEqual(int(ran.group(1)) if ran else 0, len(methods), said)


if __name__ == "__main__":
    PELMOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
