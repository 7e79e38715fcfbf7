#!/usr/bin/env python3
"""The repository passes its own check: `pelmot --check .` at its top, with its
.pelmotignore and .editorconfig, finds nothing to change. It runs on a copy of
the files git tracks, with their content in the checkout, so that neither the
checkout's place nor the files left in it count.
Usage: own_tree_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PELMOT = ""
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


class OwnTreeTest(unittest.TestCase):
    def test_check_passes_at_the_top(self):
        with tempfile.TemporaryDirectory() as tmp:
            home = os.path.join(tmp, "home")
            os.mkdir(home)
            env = {key: value for key, value in os.environ.items()
                   if not key.startswith(("GIT_", "XDG_"))}
            env.update(HOME=home, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
            listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(listed.returncode, 0, f"not a git checkout: {listed.stderr.decode()}")
            copy = os.path.join(tmp, "pelmot")
            for name in filter(None, os.fsdecode(listed.stdout).split("\0")):
                source = os.path.join(ROOT, name)
                if os.path.lexists(source):  # else removed and not yet committed
                    os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
                    shutil.copy2(source, os.path.join(copy, name), follow_symlinks=False)
            # Its own work tree: nothing above the copy counts.
            subprocess.run(["git", "init", "-q", copy], env=env, check=True, timeout=60)
            r = subprocess.run([PELMOT, "--check", "."], cwd=copy, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()), (0, "", ""))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: own_tree_test.py PATH_TO_PELMOT [unittest arguments]")
    PELMOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
