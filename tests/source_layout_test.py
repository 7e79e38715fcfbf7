#!/usr/bin/env python3
"""Every C++ source is laid out as .clang-format says: clang-format-14 (the
version the build installs; others lay out some constructs differently) would
change nothing.
Usage: source_layout_test.py [PATH_TO_PELMOT] [unittest arguments], through CTest."""

import pathlib
import shutil
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
DIRECTORIES = ["include", "src", "cmd", "tests", "fuzz", "bench", "examples"]
CLANG_FORMAT = "clang-format-14"


def sources():
    return sorted(path for directory in DIRECTORIES for pattern in ("*.cpp", "*.hpp", "*.h")
                  for path in (ROOT / directory).rglob(pattern))


class SourceLayoutTest(unittest.TestCase):
    def test_clang_format_changes_nothing(self):
        self.assertIsNotNone(shutil.which(CLANG_FORMAT),
                             f"{CLANG_FORMAT} is missing: scripts/install-deps {CLANG_FORMAT}")
        files = sources()
        self.assertGreater(len(files), 20)
        run = subprocess.run([CLANG_FORMAT, "--dry-run", "--Werror", *map(str, files)],
                             cwd=ROOT, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0,
                         f"run `{CLANG_FORMAT} -i` on the files named:\n{run.stderr[:4000]}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
