#!/usr/bin/env python3
"""The Installation commands of the README work with only what they name: without
GoogleTest and Python, configuring says that the tests are off, and the command
builds. Usage: configure_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


class ConfigureTest(unittest.TestCase):
    def run_in(self, home, *args):
        # Its own HOME: no package registry or settings of the machine's user.
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=dict(os.environ, HOME=home), timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r

    def test_without_the_test_tools_the_command_builds(self):
        with tempfile.TemporaryDirectory() as home:
            build = os.path.join(home, "build")
            # Unoptimized, the command compiles in about half the time.
            r = self.run_in(home, "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Debug",
                            "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                            "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON")
            said = " ".join(r.stderr.decode().split())
            self.assertIn("Tests are off: GoogleTest (libgtest-dev) and Python 3 (python3) not found.",
                          said)
            listed = self.run_in(home, "ctest", "--test-dir", build, "-N").stdout.decode()
            self.assertIn("Total Tests: 0", listed)
            self.run_in(home, "cmake", "--build", build, "-j2", "--target", "pelmot_exe")
            version = self.run_in(home, os.path.join(build, "pelmot"), "--version").stdout
            self.assertTrue(version.startswith(b"pelmot "), version)


if __name__ == "__main__":
    sys.argv.pop(1)
    unittest.main()
