#!/usr/bin/env python3
"""The README is true of the binary: its console examples print what they show,
its git pre-commit hook and CI loop accept formatted files and refuse the others,
it mentions every option, and its links lead to files of the repository.
Usage: readme_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import doc_examples

PELMOT = ""
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
README = os.path.join(ROOT, "README.md")

# Linked files that are written elsewhere and may not be there yet.
FORMATTED = b"<r>\n  <a>x</a>\n</r>\n"  # as `pelmot -n -w` leaves <r><a>x</a></r>
UNFORMATTED = b"<r><a>x</a></r>\n"


def checked_script(blocks, name, info="sh"):
    """The block that the README marks with <!-- checked: NAME -->."""
    scripts = [lines for kind, lines, before in blocks
               if kind == info and before == f"<!-- checked: {name} -->"]
    if len(scripts) != 1:
        raise AssertionError(f"expected one {info} block marked 'checked: {name}', "
                             f"found {len(scripts)}")
    return "\n".join(scripts[0]) + "\n"


class Repository:
    """A scratch git repository whose commands run with the tested pelmot on PATH."""

    def __init__(self, directory):
        self.dir = directory
        self.env = doc_examples.example_env(PELMOT, directory)
        self.env.update(GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
                        GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid",
                        GIT_CONFIG_NOSYSTEM="1")
        self.run("git", "init", "-q")
        # No .editorconfig of the machine counts.
        self.write(".editorconfig", b"root = true\n")

    def run(self, *args, check=True):
        r = subprocess.run(args, cwd=self.dir, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError(f"{args} failed: {r.stderr.decode()}")
        return r

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)


class ReadmeTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        with open(README, encoding="utf-8") as f:
            cls.text = f.read()
        cls.blocks = doc_examples.fenced_blocks(cls.text)

    def test_console_examples_print_what_they_show(self):
        """The console blocks run in order in one directory, as a reader would."""
        lines = [line for info, block, _ in self.blocks if info == "console" for line in block]
        self.assertGreaterEqual(len(lines), 50)
        failures = doc_examples.run_block(PELMOT, lines)
        if failures:
            self.fail("\n\n".join(failures))

    def test_quick_start_is_the_two_build_commands(self):
        quick_start = self.text.split("## Quick start", 1)[1].split("\n## ", 1)[0]
        [(info, lines, _)] = doc_examples.fenced_blocks(quick_start)
        self.assertEqual([line.split("#")[0].strip() for line in lines],
                         ["./build.sh", "./build.sh test"])

    def test_ci_loop_names_the_files_that_are_not_formatted(self):
        script = checked_script(self.blocks, "ci")
        with tempfile.TemporaryDirectory() as directory:
            repo = Repository(directory)
            repo.write("good.xml", FORMATTED)
            repo.write("bad.xml", UNFORMATTED)
            repo.write("with space.xml", UNFORMATTED)
            repo.write("notes.txt", UNFORMATTED)
            repo.run("git", "add", ".")
            r = repo.run("sh", "-c", script, check=False)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout.decode().splitlines(), ["./bad.xml", "./with space.xml"])
            repo.run("pelmot", "-n", "-w", "bad.xml", "with space.xml")
            r = repo.run("sh", "-c", script, check=False)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))

    def test_pre_commit_hook_checks_what_is_staged(self):
        script = checked_script(self.blocks, "pre-commit")
        with tempfile.TemporaryDirectory() as directory:
            repo = Repository(directory)
            hook = os.path.join(directory, ".git", "hooks", "pre-commit")
            with open(hook, "w") as f:
                f.write(script)
            os.chmod(hook, 0o755)
            repo.write("good.xml", FORMATTED)
            repo.write("bad.xml", UNFORMATTED)
            repo.run("git", "add", ".")
            r = repo.run("git", "commit", "-q", "-m", "both", check=False)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(b"not formatted: bad.xml", r.stderr)
            self.assertNotIn(b"good.xml", r.stderr)
            # Formatting the working copy is not enough: the staged content counts.
            repo.write("bad.xml", FORMATTED)
            self.assertNotEqual(repo.run("git", "commit", "-q", "-m", "both", check=False).returncode, 0)
            repo.run("git", "add", "bad.xml")
            repo.run("git", "commit", "-q", "-m", "both")

    def test_vim_recipe_formats_on_save_and_keeps_what_it_cannot_format(self):
        """The recipe as a Vim user installs it, with Vim run headless: the
        buffer's .editorconfig counts; a buffer of binary data stays."""
        recipe = checked_script(self.blocks, "vim", info="vim")
        cases = [
            ("doc.xml", b"<r><a>x</a></r>\n", b"<r>\n    <a>x</a>\n</r>\n"),
            ("data.xml", b"<r>\x00</r>\n", b"<r>\x00</r>\n"),
        ]
        with tempfile.TemporaryDirectory() as directory:
            env = doc_examples.example_env(PELMOT, directory)
            with open(os.path.join(directory, ".editorconfig"), "w") as f:
                f.write("root = true\n[*.xml]\nindent_size = 4\n")
            with open(os.path.join(directory, "recipe.vim"), "w") as f:
                f.write(recipe)
            for name, before, after in cases:
                with self.subTest(name=name):
                    path = os.path.join(directory, name)
                    with open(path, "wb") as f:
                        f.write(before)
                    subprocess.run(["vim", "-N", "-u", "NONE", "-i", "NONE", "-n", "-es",
                                    "-c", "source recipe.vim", "-c", "write", "-c", "quit!", name],
                                   cwd=directory, env=env, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=60)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), after)

    def test_pre_commit_framework_hooks(self):
        """Each hook's entry, given file names as the framework gives them."""
        with open(os.path.join(ROOT, ".pre-commit-hooks.yaml"), encoding="utf-8") as f:
            text = f.read()
        hooks = dict(re.findall(r"^- id: (\S+)\n(?:  .*\n)*?  entry: (.+)$", text, re.M))
        self.assertEqual(sorted(hooks), ["pelmot", "pelmot-check"])
        self.assertEqual(text.count("language: system"), 2)
        with tempfile.TemporaryDirectory() as directory:
            repo = Repository(directory)
            repo.write("good.xml", FORMATTED)
            repo.write("bad.xml", UNFORMATTED)
            check = hooks["pelmot-check"].split() + ["good.xml", "bad.xml"]
            r = repo.run(*check, check=False)
            self.assertEqual((r.returncode, r.stdout), (1, b"bad.xml\n"))
            repo.run(*hooks["pelmot"].split(), "good.xml", "bad.xml")
            self.assertEqual(repo.run(*check).stdout, b"")

    def test_every_option_is_mentioned(self):
        short = {o for o in doc_examples.help_options(PELMOT) if not o.startswith("--")}
        missing = {o for o in short - {"-h", "-v"}
                   if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", self.text)}
        self.assertEqual(missing, set())

    def test_links_lead_to_files(self):
        targets = {t for t in re.findall(r"\]\(([^)#]+)\)", self.text) if "://" not in t}
        self.assertTrue(targets)
        missing = {t for t in targets if not os.path.exists(os.path.join(ROOT, t))}
        self.assertEqual(missing, set())


if __name__ == "__main__":
    PELMOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
