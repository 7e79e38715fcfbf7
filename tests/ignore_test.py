#!/usr/bin/env python3
"""Directory walks skip what the tree says to skip, as git decides it: in
scratch repositories, the files `pelmot --check` finds are those `git
check-ignore` does not report, for .gitignore files and for the same patterns
in .pelmotignore files and --exclude. Every run has its own home and git
configuration, so that nothing of the machine's counts.
Usage: ignore_test.py PATH_TO_PELMOT [unittest arguments]."""

import os
import shutil
import subprocess
import sys
import unittest

import nobody

PELMOT = ""
UNFORMATTED = b"<r><a/></r>"

# Each case: ignore files by path, in git's syntax, and the files of the tree.
# "tracked" files are added to the index, whatever ignores them.
CASES = {
    "negation": {
        "ignore": {"": "*.xml\n!keep.xml\nsub/*.xml\n"},
        "files": ["a.xml", "keep.xml", "sub/keep.xml", "sub/b.xml", "sub/deep/keep.xml"],
    },
    "directory only": {
        "ignore": {"": "gen.xml/\nout/\n"},
        "files": ["gen.xml", "sub/gen.xml/inner.xml", "out/x.xml", "sub/out/y.xml", "out.xml"],
    },
    "anchored": {
        "ignore": {"": "/top.xml\ndocs/*.xml\n/sub/deep/\n"},
        "files": ["top.xml", "sub/top.xml", "docs/d.xml", "docs/deep/e.xml", "sub/docs/f.xml",
                  "sub/deep/g.xml", "deep/h.xml"],
    },
    "double asterisk": {
        "ignore": {"": "**/gen/\na/**/b.xml\nlogs/**\n!logs/keep.xml\n**/c/**/d.xml\nx**y.xml\n"},
        "files": ["gen/x.xml", "p/q/gen/y.xml", "a/b.xml", "a/x/b.xml", "a/x/y/b.xml", "b.xml",
                  "logs/l.xml", "logs/deep/m.xml", "logs/keep.xml", "logs.xml", "c/d.xml",
                  "p/c/q/d.xml", "xay.xml", "x/y.xml"],
    },
    "nested ignore files": {
        "ignore": {"": "*.gen.xml\nlocal.xml\n",
                   "sub": "!keep.gen.xml\n!local.xml\n/anchored.xml\n",
                   "sub/deeper": "keep.gen.xml\n"},
        "files": ["x.gen.xml", "local.xml", "sub/keep.gen.xml", "sub/y.gen.xml", "sub/local.xml",
                  "sub/anchored.xml", "sub/deeper/anchored.xml", "sub/deeper/local.xml",
                  "sub/deeper/keep.gen.xml", "other/keep.gen.xml"],
    },
    "re-included under an excluded directory": {
        "ignore": {"": "vendor/\n!vendor/keep.xml\nlib/*\n!lib/keep.xml\n!lib/sub/\n",
                   "vendor": "!*.xml\n"},
        "files": ["vendor/keep.xml", "vendor/x.xml", "lib/keep.xml", "lib/x.xml",
                  "lib/sub/y.xml", "lib/other/z.xml"],
    },
    "syntax": {
        # A comment, an escaped "#" and "!", trailing spaces (one escaped), a
        # CR LF line end, brackets, "?", and a file without a final line feed.
        "ignore": {"": "# comment.xml\n\\#hash.xml\n\\!bang.xml\ntrail.xml   \nspace.xml\\ \n"
                       "cr.xml\r\n[ab]?.xml\n!b1.xml\n[!x]z.xml\nlast.xml"},
        "files": ["comment.xml", "#hash.xml", "!bang.xml", "trail.xml", "space.xml ",
                  "space.xml", "cr.xml", "a1.xml", "b1.xml", "c1.xml", "ab.xml", "az.xml",
                  "xz.xml", "last.xml", "sub/a2.xml"],
    },
}

# Only git has these: the index, .git/info/exclude and core.excludesFile.
GIT_CASES = {
    "tracked files": {
        "ignore": {"": "*.xml\nbuild/\n"},
        "files": ["tracked.xml", "new.xml", "build/kept.xml", "build/other.xml",
                  "build/deep/z.xml", "build/deep/tracked.xml", "sub/tracked.xml"],
        "tracked": ["tracked.xml", "build/kept.xml", "build/deep/tracked.xml"],
    },
    "info exclude and core.excludesFile": {
        "ignore": {".git/info": "info.xml\n", "!global": "global.xml\n"},
        "files": ["info.xml", "global.xml", "sub/info.xml", "sub/global.xml", "other.xml"],
    },
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


class IgnoreTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = nobody.scratch_directory(self)
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        # The global configuration is a file outside the home, as git reads
        # GIT_CONFIG_GLOBAL; core.excludesFile is in it.
        self.global_config = os.path.join(self.tmp, "gitconfig")
        self.global_ignore = os.path.join(self.tmp, "global-ignore")
        write(self.global_config, f"[core]\n\texcludesFile = {self.global_ignore}\n"
                                  "[user]\n\tname = t\n\temail = t@example.invalid\n"
                                  "[init]\n\tdefaultBranch = main\n")
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith("GIT_") and not key.startswith("XDG_")}
        self.env.update(HOME=home, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=self.global_config,
                        LC_ALL="C")

    def run_tool(self, args, cwd, input=None):
        r = subprocess.run(args, cwd=cwd, env=self.env, input=input, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        return r

    def git(self, cwd, *args, input=None):
        r = self.run_tool(["git", *args], cwd, input)
        self.assertEqual(r.returncode, 0, f"git {args}: {r.stderr.decode()}")
        return r.stdout.decode()

    def tree(self, name, case, ignore_file=".gitignore", repository=True):
        """Lays out `case` under a fresh directory `name`; returns its path."""
        top = os.path.join(self.tmp, name)
        os.makedirs(top)
        if repository:
            self.git(top, "init", "-q")
        for directory, patterns in case["ignore"].items():
            if directory == "!global":
                write(self.global_ignore, patterns)
            elif directory == ".git/info":
                write(os.path.join(top, ".git/info/exclude"), patterns)
            else:
                write(os.path.join(top, directory, ignore_file), patterns)
        for file in case["files"]:
            write(os.path.join(top, file), UNFORMATTED)
        if case.get("tracked"):
            self.git(top, "add", "-f", "--", *case["tracked"])
        return top

    def not_ignored_by_git(self, top, case, index=True):
        """The files of `case` that `git check-ignore` does not report."""
        r = self.run_tool(["git", "check-ignore", "--stdin", "-z",
                           *([] if index else ["--no-index"])], top,
                          input="\0".join(case["files"]).encode() + b"\0")
        self.assertIn(r.returncode, (0, 1), r.stderr.decode())
        ignored = set(r.stdout.decode().split("\0"))
        return sorted(f for f in case["files"] if f not in ignored)

    def found(self, cwd, args, status=None):
        """The files `pelmot --check` finds, all unformatted, as normalized paths."""
        r = self.run_tool([PELMOT, "--check", *args], cwd)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.returncode, 1 if r.stdout else 0)
        return sorted(os.path.normpath(line) for line in r.stdout.decode().splitlines())

    def assert_walks_agree(self, top, expected):
        """From the top and from each directory in it, the walk finds what
        `expected` holds under it: the ignore files above a walk's start count."""
        self.assertEqual(self.found(top, ["."]), expected)
        starts = [name for name in sorted(os.listdir(top))
                  if not name.startswith(".") and os.path.isdir(os.path.join(top, name))]
        for start in starts:
            with self.subTest(start=start):
                self.assertEqual(self.found(top, [start]),
                                 [f for f in expected if f.startswith(start + "/")])

    def test_git_ignore_agrees_with_git(self):
        for name, case in {**CASES, **GIT_CASES}.items():
            with self.subTest(case=name):
                top = self.tree(name, case)
                expected = self.not_ignored_by_git(top, case)
                self.assertNotEqual(expected, sorted(case["files"]))
                self.assert_walks_agree(top, expected)
                write(self.global_ignore, "")

    def test_pelmotignore_agrees_with_gitignore(self):
        # The same patterns in .pelmotignore files: in a work tree, where they
        # skip tracked files too, and outside any.
        for name, case in CASES.items():
            with self.subTest(case=name):
                twin = self.tree(name + " twin", case)
                expected = self.not_ignored_by_git(twin, case, index=False)
                tracked = self.tree(name + " tracked", case, ".pelmotignore")
                self.git(tracked, "add", "-A", "-f")
                self.assert_walks_agree(tracked, expected)
                outside = self.tree(name + " outside", case, ".pelmotignore", repository=False)
                self.assertEqual(self.found(outside, ["."]), expected)

    def test_excludes_agree_with_a_root_ignore_file(self):
        # Each --exclude is a line of a .pelmotignore at the root of each
        # directory named, after the lines of the one there.
        for name, case in CASES.items():
            if list(case["ignore"]) != [""]:
                continue
            with self.subTest(case=name):
                twin = self.tree(name + " twin", case)
                expected = self.not_ignored_by_git(twin, case, index=False)
                bare = {"ignore": {}, "files": case["files"]}
                top = self.tree(name, bare)
                lines = case["ignore"][""].split("\n")
                args = [arg for line in lines for arg in ("--exclude", line)]
                self.assertEqual(self.found(top, [*args, "."]), expected)
                copy = os.path.join(self.tmp, name + " copy")
                shutil.copytree(top, copy)
                self.assertEqual(self.found(self.tmp, [*args, os.path.basename(top), copy]),
                                 sorted([os.path.join(os.path.basename(top), f) for f in expected] +
                                        [os.path.join(copy, f) for f in expected]))
        top = self.tree("override", {"ignore": {"": "!keep.xml\n"}, "files": ["a.xml", "keep.xml"]},
                        ".pelmotignore", repository=False)
        self.assertEqual(self.found(top, ["--exclude", "*.xml", "."]), [])
        self.assertEqual(self.found(top, ["--exclude=*.xml", "--exclude", "!keep.xml", "."]),
                         ["keep.xml"])
        self.assertEqual(self.found(top, ["--exclude", "docs/*.xml", "."]), ["a.xml", "keep.xml"])

    def test_what_is_named_is_formatted(self):
        # Files named and standard input, whatever ignores them; a directory
        # named is walked with the rules, and -w writes what the walk finds.
        top = self.tree("named", {"ignore": {"": "*.gen.xml\nout/\n"},
                                  "files": ["a.gen.xml", "out/b.xml", "c.xml", "d.xml"]})
        write(os.path.join(top, ".pelmotignore"), "c.xml\n")
        r = self.run_tool([PELMOT, "--check", "--exclude", "*.xml", "a.gen.xml", "out/b.xml", "-",
                           "c.xml", ".", "out"], top, input=UNFORMATTED)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, b"a.gen.xml\nout/b.xml\n-\nc.xml\n", b""))
        r = self.run_tool([PELMOT, "-w", "."], top)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        for name in ("a.gen.xml", "out/b.xml", "c.xml", "d.xml"):
            with open(os.path.join(top, name), "rb") as f:
                self.assertEqual(f.read() != UNFORMATTED, name == "d.xml", name)

    def test_which_pelmotignore_files_count(self):
        # Those above a walk's start count up to the top of its work tree;
        # outside one, only those under the start.
        outside = self.tree("outside", {"ignore": {"": "a.xml\n", "sub": "b.xml\n"},
                                        "files": ["a.xml", "sub/a.xml", "sub/b.xml", "sub/c.xml"]},
                            ".pelmotignore", repository=False)
        self.assertEqual(self.found(outside, ["sub"]), ["sub/a.xml", "sub/c.xml"])
        self.assertEqual(self.found(outside, ["."]), ["sub/c.xml"])
        repository = self.tree("outside/repository",
                               {"ignore": {"": "c.xml\n"}, "files": ["a.xml", "sub/a.xml", "sub/c.xml"]},
                               ".pelmotignore")
        self.assertEqual(self.found(outside, ["repository/sub"]), ["repository/sub/a.xml"])
        self.assertEqual(self.found(repository, ["sub"]), ["sub/a.xml"])
        self.assertEqual(self.found(repository, ["."]), ["a.xml", "sub/a.xml"])

    def test_each_work_tree_has_its_own_rules(self):
        # A walk from outside any work tree into one, and from one into
        # another inside it; no ignore file of one counts in the other.
        workspace = self.tree("workspace", {"ignore": {"": "*.xml\n"}, "files": ["w.xml"]},
                              repository=False)
        self.tree("workspace/a", {"ignore": {"": "*.gen.xml\n"}, "files": ["y.gen.xml", "k.xml"]})
        self.tree("workspace/a/lib", {"ignore": {"": "build/\n"},
                                      "files": ["x.gen.xml", "build/z.xml"]})
        expected = ["a/k.xml", "a/lib/x.gen.xml", "w.xml"]
        self.assertEqual(self.found(workspace, ["."]), expected)
        self.assertEqual(self.found(workspace, ["a/lib"]), ["a/lib/x.gen.xml"])
        self.assertEqual(self.found(os.path.join(workspace, "a"), ["."]), ["k.xml", "lib/x.gen.xml"])

    def test_ignored_directories_are_not_walked(self):
        # A directory that cannot be read is told as such where it is walked,
        # and nowhere else; as root, the command runs as nobody.
        top = self.tree("skipped", {"ignore": {"": "build/\n"},
                                    "files": ["build/a.xml", "gen/b.xml", "open/c.xml"]})
        write(os.path.join(top, ".pelmotignore"), "/gen/\n")
        for name in ("build", "gen", "open"):
            os.mkdir(os.path.join(top, name, "locked"), 0o000)
            self.addCleanup(os.chmod, os.path.join(top, name, "locked"), 0o755)
        os.chmod(self.tmp, 0o755)
        r = subprocess.run([PELMOT, "--check", "."], cwd=top, env=self.env,
                           preexec_fn=nobody.as_nobody,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, b"./open/c.xml\n", b"pelmot: cannot read ./open/locked\n"))

    def test_an_ignore_file_that_cannot_be_read_stops_its_directory(self):
        top = self.tree("unreadable", {"ignore": {}, "files": ["a/x.xml", "b/y.xml", "c/z.xml"]})
        os.mkdir(os.path.join(top, "a", ".gitignore"))
        os.mkdir(os.path.join(top, "b", ".pelmotignore"))
        r = self.run_tool([PELMOT, "--check", "."], top)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, b"./c/z.xml\n", b"pelmot: cannot read ./a/.gitignore\n"
                                             b"pelmot: cannot read ./b/.pelmotignore\n"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: ignore_test.py PATH_TO_PELMOT [unittest arguments]")
    with nobody.reachable_copy(os.path.abspath(sys.argv.pop(1))) as PELMOT:
        unittest.main()
