#!/usr/bin/env python3
"""The library's sources follow the pipeline: a stage includes headers of its
own and of earlier stages only, never of a later stage or of the files that
drive the pipeline (src/*.cpp, src/*.hpp); the command, in cmd/, includes the
public headers and its own.
Usage: layering_test.py [PATH_TO_PELMOT] [unittest arguments], through CTest."""

import pathlib
import re
import sys
import unittest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
STAGES = ["text", "decode", "tokenize", "layout", "write"]
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


def stage_of(path):
    """The stage a header named from src/ belongs to; len(STAGES) for the driver's files."""
    first = pathlib.PurePosixPath(path).parts[0]
    return STAGES.index(first) if first in STAGES else len(STAGES)


class LayeringTest(unittest.TestCase):
    def test_stages_include_only_earlier_stages(self):
        checked = 0
        for stage, name in enumerate(STAGES):
            for source in sorted((SRC / name).iterdir()):
                checked += 1
                for header in INCLUDE.findall(source.read_text()):
                    if header.startswith("pelmot/"):
                        continue  # the public headers are under every stage
                    with self.subTest(source=source.name, header=header):
                        self.assertLessEqual(stage_of(header), stage,
                                             f"src/{name}/{source.name} includes {header}")
        self.assertGreater(checked, len(STAGES))

    def test_the_command_uses_the_public_headers_only(self):
        command = SRC.parent / "cmd" / "pelmot"
        sources = sorted(command.iterdir())
        self.assertTrue(sources)
        for source in sources:
            for header in INCLUDE.findall(source.read_text()):
                with self.subTest(source=source.name, header=header):
                    self.assertTrue(header.startswith("pelmot/") or (command / header).exists(),
                                    f"cmd/pelmot/{source.name} includes {header}")

    def test_every_source_is_in_a_stage_or_drives_the_pipeline(self):
        for path in SRC.iterdir():
            if path.is_dir():
                self.assertIn(path.name, STAGES)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
