"""What the README, docs/API.md, the manual page and the completions say, in a
form the tests can check against the pelmot binary and library: the option list
of --help, console examples (a "$ " line is a command; the lines after it, its
exact output), and example programs. And what the tests take from the build:
its version, its manual page and the forms of the options."""

import os
import re
import subprocess
import sys
import tempfile

HEREDOC = re.compile(r"<<-?\s*'?\"?(\w+)'?\"?\s*$")


def build_fact(name):
    """What CTest passes the tests in the environment (tests/CMakeLists.txt):
    PELMOT_VERSION, PELMOT_MANPAGE or PELMOT_OPTION_FORMS."""
    value = os.environ.get(name)
    if not value:
        sys.exit(f"{name} is not set: run the test through ctest")
    return value


def option_forms():
    """Every form the command's options are typed in, from the table its option
    scan uses: {"-i", "--indent", "--indent=", "-o", "--output", ...}."""
    out = subprocess.run([build_fact("PELMOT_OPTION_FORMS")], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    return set(out.split())


def help_options(pelmot):
    """The option forms --help lists, e.g. {"-i", "--indent", "-o", "--output", ...}."""
    out = subprocess.run([pelmot, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
    options = set()
    in_options = False
    for line in out.splitlines():
        if line == "Options:":
            in_options = True
        elif not line:
            in_options = False
        elif in_options and line.lstrip().startswith("-"):
            # The forms end at the value placeholder or at the description;
            # "--no-<flag>" stands for forms, and is none.
            forms = re.split(r" <| {2,}", line.strip())[0]
            options.update(re.findall(r"(?<![\w-])--?[A-Za-z][A-Za-z-]*(?![\w<-])", forms))
    return options


def fenced_blocks(text):
    """(info string, lines, the line before the opening fence) of each fenced block
    of a Markdown text."""
    blocks = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = re.match(r"```(\S*)", lines[i])
        if m:
            end = lines.index("```", i + 1)
            before = lines[i - 1] if i > 0 else ""
            blocks.append((m.group(1), lines[i + 1:end], before))
            i = end
        i += 1
    return blocks


def programs(blocks):
    """The cpp blocks marked <!-- program: NAME --> as {NAME: source}."""
    found = {}
    for info, lines, before in blocks:
        m = re.fullmatch(r"<!-- program: (\S+) -->", before)
        if m and info == "cpp":
            if m.group(1) in found:
                raise ValueError(f"two programs named {m.group(1)}")
            found[m.group(1)] = "\n".join(lines) + "\n"
    return found


def console_sessions(lines):
    """Splits the lines of one example block into (command, expected output lines)
    pairs. A command whose line ends in a here-document (<<'EOF') runs on to
    its terminator."""
    sessions = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            raise ValueError(f"expected a '$ ' command line, got {line!r}")
        command = [line[2:]]
        i += 1
        heredoc = HEREDOC.search(line)
        if heredoc:
            while i < len(lines) and lines[i] != heredoc.group(1):
                command.append(lines[i])
                i += 1
            command.append(lines[i])
            i += 1
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        sessions.append(("\n".join(command), output))
    return sessions


def example_env(pelmot, home):
    """The environment examples run in: the tested pelmot first on PATH, a
    UTF-8 locale, and a home of their own."""
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(pelmot)) + os.pathsep + env.get("PATH", "")
    env["LC_ALL"] = "C.UTF-8"
    env["HOME"] = home
    return env


def run_block(pelmot, lines, directory=None, extra_env=None):
    """Runs the commands of one block with bash, in order, in `directory` (else a
    fresh one, under an .editorconfig that says root = true, so that none of the
    machine's counts), with `extra_env` over the environment of example_env.
    Returns a description of each command whose output differs, or []."""
    if directory is None:
        with tempfile.TemporaryDirectory() as fresh:
            with open(os.path.join(fresh, ".editorconfig"), "w") as f:
                f.write("root = true\n")
            os.mkdir(os.path.join(fresh, "work"))
            return run_block(pelmot, lines, os.path.join(fresh, "work"), extra_env)
    failures = []
    env = dict(example_env(pelmot, directory), **(extra_env or {}))
    for command, expected in console_sessions(lines):
        r = subprocess.run(["bash", "-c", command], cwd=directory, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        actual = r.stdout.decode("utf-8", "replace")
        wanted = "".join(line + "\n" for line in expected)
        if actual != wanted:
            failures.append(f"$ {command}\n--- documented:\n{wanted}--- actual:\n{actual}")
    return failures


# The roff escapes the manual page uses, as plain text.
ROFF_ESCAPES = {
    r"\-": "-", r"\e": "\\", r"\&": "", r"\ ": " ", r"\(aq": "'", r"\(dq": '"',
    r"\(em": "\u2014", r"\(bu": "\u2022", r"\[lq]": "\u201c", r"\[rq]": "\u201d",
    r"\['e]": "\u00e9", r"\fB": "", r"\fI": "", r"\fR": "", r"\fP": "",
}
ROFF_ESCAPE = re.compile("|".join(re.escape(e) for e in sorted(ROFF_ESCAPES, key=len, reverse=True)))


def roff_unescape(text):
    """Text without roff escapes; an escape not in ROFF_ESCAPES is an error."""
    plain = ROFF_ESCAPE.sub(lambda m: ROFF_ESCAPES[m.group()], text)
    rest = ROFF_ESCAPE.sub("", text)
    if "\\" in rest:
        raise ValueError(f"unknown roff escape in {text!r}")
    return plain


def roff_arguments(text):
    """The arguments of a macro line: words, or double-quoted strings."""
    return [quoted if quoted or word == "" else word
            for quoted, word in re.findall(r'"((?:[^"]|"")*)"|(\S+)', text)]


def roff_line_text(line):
    """What a line of the page says: macro arguments joined as the font macros
    join them, text lines unescaped."""
    if line.startswith(".\\\""):
        return ""
    if line.startswith("."):
        macro, _, rest = line[1:].partition(" ")
        args = [a.replace('""', '"') for a in roff_arguments(rest)]
        joiner = " " if macro in ("B", "I", "SH", "SS") else ""
        return roff_unescape(joiner.join(args))
    return roff_unescape(line)


class ManPage:
    """The source of a manual page, split into sections by .SH."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.lines = f.read().splitlines()
        self.sections = {}
        name = ""
        for line in self.lines:
            if line.startswith(".SH "):
                name = roff_line_text(line)
                self.sections[name] = []
            else:
                self.sections.setdefault(name, []).append(line)

    def entries(self, section):
        """The .TP entries of a section: (tag texts, body text). .TQ adds a tag."""
        entries = []
        current = None  # the entry whose body is being read
        lines = self.sections[section]
        i = 0
        while i < len(lines):
            if lines[i] in (".TP", ".TQ") and i + 1 < len(lines):
                tag = roff_line_text(lines[i + 1])
                if lines[i] == ".TQ" and current is not None:
                    current[0].append(tag)
                else:
                    current = ([tag], [])
                    entries.append(current)
                i += 2
                continue
            if lines[i].startswith((".PP", ".SS")):
                current = None
            elif current is not None:
                current[1].append(roff_line_text(lines[i]))
            i += 1
        return [(tags, " ".join(body)) for tags, body in entries]

    def example_blocks(self):
        """The lines of every .EX/.EE block, unescaped."""
        blocks, block = [], None
        for line in self.lines:
            if line == ".EX":
                block = []
            elif line == ".EE":
                blocks.append(block)
                block = None
            elif block is not None:
                block.append(roff_unescape(line))
        return blocks
