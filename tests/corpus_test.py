#!/usr/bin/env python3
"""Runs pelmot over XML-like files with several option sets and checks, for each
file and option set:
  1. exit status 0 and nothing on standard error;
  2. when expat accepts the input, it accepts the output too;
  3. formatting the output again with the same options gives it back;
  4. when expat accepts the input, the output holds the same elements, attributes
     and character data.
The files are those of the Debian packages in PACKAGES, so that the verdict does
not depend on what else the machine has installed; every check must pass.

With --soak, the files are every XML-like file under /usr/share. Only a run that
breaks property 1 (a crash, a sanitizer report, any message or exit status)
fails the command; differences in the other properties are reported.
Usage: corpus_test.py [--soak] PATH_TO_PELMOT."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import xml.parsers.expat

PACKAGES = ("shared-mime-info", "iso-codes", "adwaita-icon-theme")
SOAK_ROOT = "/usr/share"
SUFFIXES = (".xml", ".svg", ".xsl", ".xsd", ".rng", ".ui")
OPTION_SETS = [[], ["-c"], ["-s"], ["-l"], ["-b"], ["-a", "-E"]]
BATCH = 50  # documents per run after the first pass
PROPERTIES = ["quiet exit", "well-formed", "idempotent", "content kept"]

XML_WHITESPACE = str.maketrans("", "", "\t\n\r ")


def option_label(options):
    return " ".join(options) or "default"


def unique_files(paths):
    """The readable regular files among paths, sorted, each once: a symbolic
    link to a file already taken, or taken later as itself, is skipped."""
    plain = sorted(p for p in paths if not os.path.islink(p))
    links = sorted(p for p in paths if os.path.islink(p))
    seen, files = set(), []
    for path in plain + links:
        try:
            st = os.stat(path)
            if not os.path.isfile(path) or (st.st_dev, st.st_ino) in seen:
                continue
            with open(path, "rb") as f:
                f.read(1)
        except OSError:
            continue
        seen.add((st.st_dev, st.st_ino))
        files.append(path)
    return files


def swept_files(root):
    """Every readable XML-like file under root, each once."""
    return unique_files([os.path.join(directory, name)
                         for directory, _, names in os.walk(root)
                         for name in names if name.endswith(SUFFIXES)])


def package_files(packages):
    """(the XML-like files that dpkg lists for the packages, each once, or None;
    what is wrong when it is None)."""
    missing = []
    for package in packages:
        r = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", package],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if r.stdout != "installed":
            missing.append(package)
    if missing:
        names = " ".join(missing)
        return None, (f"the Debian packages {names} are not installed; install them with "
                      f"scripts/install-deps {names} (./build.sh test does)")
    listing = subprocess.run(["dpkg-query", "-L", *packages], stdout=subprocess.PIPE,
                             check=True, text=True).stdout
    paths = sorted({line for line in listing.splitlines() if line.endswith(SUFFIXES)})
    absent = [path for path in paths if not (os.path.isfile(path) and os.access(path, os.R_OK))]
    if absent:
        return None, (f"{len(absent)} files that dpkg lists are missing or unreadable, "
                      f"e.g. {absent[0]}; reinstall the packages "
                      f"(apt-get install --reinstall {' '.join(packages)})")
    return unique_files(paths), None


def content(data):
    """What the formatter must keep, as expat reads it: element names in order,
    each element's attributes, and the character data with XML whitespace
    removed, except inside xml:space="preserve", where it is kept as is. None
    when expat rejects the document."""
    elements, attributes, text = [], [], []
    depth = 0
    preserve_depth = None

    def start(name, attrs):
        nonlocal depth, preserve_depth
        elements.append(name)
        attributes.append(attrs)
        if preserve_depth is None and attrs.get("xml:space") == "preserve":
            preserve_depth = depth
        depth += 1

    def end(name):
        nonlocal depth, preserve_depth
        depth -= 1
        if preserve_depth == depth:
            preserve_depth = None

    def characters(data):
        text.append(data if preserve_depth is not None else data.translate(XML_WHITESPACE))

    parser = xml.parsers.expat.ParserCreate()
    parser.buffer_text = True
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = characters
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError:
        return None
    return elements, attributes, "".join(text)


def first_difference(a, b):
    """Where two contents first differ, for the report."""
    for part, x, y in zip(("elements", "attributes"), a[:2], b[:2]):
        for k, (u, v) in enumerate(zip(x, y)):
            if u != v:
                return f"{part}[{k}] ({a[0][k]}): {u!r} became {v!r}"
        if len(x) != len(y):
            return f"{len(x)} {part} became {len(y)}"
    x, y = a[2], b[2]
    k = next((k for k, (u, v) in enumerate(zip(x, y)) if u != v), min(len(x), len(y)))
    return f"character data at {k}: {x[k:k + 40]!r} became {y[k:k + 40]!r}"


def run(pelmot, args, data=None):
    """(exit status, standard output, standard error) of one run; `data`, if
    any, is its standard input."""
    kwargs = {"input": data} if data is not None else {"stdin": subprocess.DEVNULL}
    # The timeout only keeps a hanging run from stalling the suite.
    # The files are the system's: no .editorconfig around them counts.
    r = subprocess.run([pelmot, "--no-editorconfig", *args], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=300, **kwargs)
    return r.returncode, r.stdout, r.stderr


def run_batch(pelmot, options, documents, directory):
    """Formats each document as run() would on standard input. The documents go
    to files rewritten in place by one run, which saves thousands of launches;
    when that run fails or says anything, each document runs alone instead, so
    that the failure is told per document."""
    paths = []
    for k, document in enumerate(documents):
        paths.append(os.path.join(directory, f"{k}.xml"))
        with open(paths[-1], "wb") as f:
            f.write(document)
    status, out, err = run(pelmot, ["-w", *options, *paths])
    if status != 0 or out or err:
        return [run(pelmot, options, data=document) for document in documents]
    results = []
    for path in paths:
        with open(path, "rb") as f:
            results.append((0, f.read() + b"\n", b""))  # standard output adds the line feed
    return results


def check(expected, passes):
    """The properties that one file breaks under one option set, with details.
    `passes`: (exit status, output, standard error) of each pass."""
    failures = {}
    for k, (status, _, err) in enumerate(passes):
        if status != 0 or err:
            failures.setdefault("quiet exit",
                                f"pass {k + 1}: status {status}, stderr {err[:200]!r}")
    x, y = passes[-2][1], passes[-1][1]
    if x != y:
        at = next((k for k, (u, v) in enumerate(zip(x, y)) if u != v), min(len(x), len(y)))
        failures["idempotent"] = (f"pass {len(passes)} differs from pass {len(passes) - 1} at byte "
                                  f"{at}: {x[max(0, at - 40):at + 40]!r} became "
                                  f"{y[max(0, at - 40):at + 40]!r}")
    if expected is not None:
        output = passes[0][1]
        got = content(output)
        if got is None:
            try:
                xml.parsers.expat.ParserCreate().Parse(output, True)
            except xml.parsers.expat.ExpatError as e:
                failures["well-formed"] = f"expat rejects the output: {e}"
        elif got != expected:
            failures["content kept"] = first_difference(expected, got)
    return failures


def format_corpus(pelmot, files, pool, directory):
    """passes[label][i]: the two passes of file i under the option set named
    label. The first pass runs on each file alone, the second in batches."""
    passes = {option_label(options): [[] for _ in files] for options in OPTION_SETS}
    firsts = pool.map(lambda job: run(pelmot, [*job[0], job[1]]),
                      [(options, path) for options in OPTION_SETS for path in files])
    for options in OPTION_SETS:
        for runs in passes[option_label(options)]:
            runs.append(next(firsts))
    jobs = []
    for options in OPTION_SETS:
        for start in range(0, len(files), BATCH):
            chunk = range(start, min(start + BATCH, len(files)))
            batch_dir = os.path.join(directory, str(len(jobs)))
            os.mkdir(batch_dir)
            jobs.append((options, chunk, batch_dir))
    # The second pass formats the result of the first, as -w writes it: the
    # output without the line feed that standard output adds.
    outcomes = pool.map(lambda job: run_batch(
        pelmot, job[0], [passes[option_label(job[0])][i][-1][1][:-1] for i in job[1]], job[2]),
        jobs)
    for (options, chunk, _), results in zip(jobs, outcomes):
        for i, result in zip(chunk, results):
            passes[option_label(options)][i].append(result)
    return passes


def main():
    args = sys.argv[1:]
    soak = args[:1] == ["--soak"]
    if soak:
        args = args[1:]
    if len(args) != 1:
        sys.exit("usage: corpus_test.py [--soak] PATH_TO_PELMOT")
    pelmot = os.path.abspath(args[0])
    if soak:
        files = swept_files(SOAK_ROOT)
        print(f"files found under {SOAK_ROOT}: {len(files)}")
    else:
        files, problem = package_files(PACKAGES)
        if files is None:
            print(f"FAIL: {problem}")
            return 1
        print(f"files of {', '.join(PACKAGES)}: {len(files)}")

    workers = max(2, 2 * (os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool, \
            tempfile.TemporaryDirectory() as directory:
        passes = format_corpus(pelmot, files, pool, directory)
    outcomes = []
    for i, path in enumerate(files):
        with open(path, "rb") as f:
            expected = content(f.read())
        outcomes.append((expected is not None,
                         {label: check(expected, runs[i]) for label, runs in passes.items()}))

    accepted = sum(1 for well_formed, _ in outcomes if well_formed)
    print(f"accepted by expat: {accepted}")
    labels = [option_label(options) for options in OPTION_SETS]
    failed, reported = [], []
    for label in labels:
        passing = {p: 0 for p in PROPERTIES}
        for path, (well_formed, results) in zip(files, outcomes):
            failures = results[label]
            for p in PROPERTIES:
                if p in failures:
                    fatal = not soak or p == "quiet exit"
                    (failed if fatal else reported).append((path, label, p, failures[p]))
                # Properties 2 and 4 count only the files expat accepts.
                elif well_formed or p in ("quiet exit", "idempotent"):
                    passing[p] += 1
        counts = ", ".join(
            f"{p} {passing[p]}/{len(files) if p in ('quiet exit', 'idempotent') else accepted}"
            for p in PROPERTIES)
        print(f"option set {label!r}: {len(files)} files checked; {counts}")

    for path, label, p, detail in reported:
        print(f"differs: {path} [{label}] {p}: {detail}")
    for path, label, p, detail in failed:
        print(f"FAIL: {path} [{label}] {p}: {detail}")
    checks = len(labels) * 2 * (len(files) + accepted)
    if soak:
        print(f"{len(reported)} differences reported; a run that is not quiet fails the soak")
    print(f"{checks - len(failed) - len(reported)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
