#!/usr/bin/env python3
"""The library's sources follow the pipeline: a stage includes headers of its
own and of earlier stages only, never of a later stage or of the files that
drive the pipeline (src/*.cpp, src/*.hpp); what a stage's header declares is
defined in that stage; the command, in cmd/, includes the public headers and
its own.
Usage: layering_test.py [PATH_TO_PELMOT] [unittest arguments], through CTest."""

import pathlib
import re
import shutil
import subprocess
import sys
import unittest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
STAGES = ["text", "decode", "tokenize", "layout", "write"]
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)
# A function declared at namespace level: a line from column 0 up to the
# first "(", ending in ";" before any "{".
DECLARATION = re.compile(r"^(?!\s|#|//|return\b)[^;{}()\n]*?\b(\w+)\((?:[^;{}]*?)\)[^;{}]*;",
                         re.MULTILINE)
BINARY = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else None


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

    def test_a_stage_defines_what_its_headers_declare(self):
        if BINARY is None or shutil.which("nm") is None:
            self.skipTest("needs the build's objects and nm")
        object_root = BINARY.parent / "CMakeFiles" / "pelmot.dir" / "src"
        objects = sorted(object_root.rglob("*.o"))
        self.assertTrue(objects, "no objects of the library beside the command")
        defined = {}  # function name -> stages whose objects define it
        for obj in objects:
            stage = stage_of(obj.relative_to(object_root))
            symbols = subprocess.run(["nm", "-C", "--defined-only", str(obj)], check=True,
                                     capture_output=True, text=True).stdout
            for name in re.findall(r" T pelmot::(\w+)\(", symbols):
                defined.setdefault(name, set()).add(stage)
        checked = 0
        for header in sorted(SRC.rglob("*.hpp")):
            stage = stage_of(header.relative_to(SRC))
            for name in DECLARATION.findall(header.read_text()):
                if name not in defined:
                    continue  # defined in the header, or not a function
                checked += 1
                with self.subTest(header=str(header.relative_to(SRC)), name=name):
                    self.assertIn(stage, defined[name],
                                  f"{name}, declared in src/{header.relative_to(SRC)}, "
                                  "is defined in another stage")
        self.assertGreater(checked, 20)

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
