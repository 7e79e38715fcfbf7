#!/usr/bin/env python3
"""Generates the benchmark inputs into a directory (default build-bench/corpora).

Real-document corpora repeat documents from Debian packages inside one root
element, each copy without its XML declaration and doctype:
  text-rich        /usr/share/mime/packages/freedesktop.org.xml  (shared-mime-info)
  attribute-heavy  /usr/share/xml/iso-codes/iso_639-3.xml        (iso-codes)
  svg              the .svg icons under /usr/share/icons/Adwaita  (adwaita-icon-theme)
at 1 MB, 10 MB and 100 MB (decimal megabytes). With --pelmot, the 100 MB ones are
also written already compressed ("pelmot -c" output). The adversarial inputs are
synthetic (see adversarial_inputs); a one-element document measures start-up;
--huge adds the text-rich corpus at 3 GiB. The small-tree directory holds 10 000
small generated documents in 100 subdirectories; with --pelmot they are written
over by "pelmot -w", so that formatting them again changes nothing. Existing
files are kept unless --force is given.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
from pathlib import Path

MB = 1_000_000
GIB = 1 << 30
REPO = Path(__file__).resolve().parent.parent
DEFAULT_DIR = REPO / "build-bench" / "corpora"

SOURCES = {
    "text-rich": ("shared-mime-info", [Path("/usr/share/mime/packages/freedesktop.org.xml")]),
    "attribute-heavy": ("iso-codes", [Path("/usr/share/xml/iso-codes/iso_639-3.xml")]),
    "svg": ("adwaita-icon-theme", None),  # every .svg under ICON_DIR, sorted
}
ICON_DIR = Path("/usr/share/icons/Adwaita")
SIZES = {"1mb": 1 * MB, "10mb": 10 * MB, "100mb": 100 * MB}
ROOT_OPEN = b"<corpus>\n"
ROOT_CLOSE = b"</corpus>\n"


def skip_prolog_markup(data: bytes) -> bytes:
    """`data` without its byte-order mark, XML declaration and doctype (the
    prolog's comments and processing instructions stay)."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    out = bytearray()
    i = 0
    n = len(data)
    while i < n:
        if data[i:i + 1].isspace():
            i += 1
        elif data.startswith(b"<?xml", i) and data[i + 5:i + 6] in (b" ", b"\t", b"\r", b"\n", b"?"):
            end = data.find(b"?>", i)
            i = n if end < 0 else end + 2
        elif data.startswith(b"<!DOCTYPE", i):
            i = doctype_end(data, i)
        elif data.startswith(b"<!--", i) or data.startswith(b"<?", i):
            end = data.find(b"-->" if data[i + 1] == ord("!") else b"?>", i)
            end = n if end < 0 else end + (3 if data[i + 1] == ord("!") else 2)
            out += data[i:end] + b"\n"
            i = end
        else:
            break
    return bytes(out) + data[i:].strip() + b"\n"


def prefix_of(doc: bytes, limit: int) -> bytes:
    """The document cut before the first child of its root element (a line
    starting like the root's first child) that would end the text past `limit`
    bytes; the root is closed again."""
    root = next(m for m in re.finditer(rb"<!--.*?-->|<\?.*?\?>|<([A-Za-z_][^\s/>]*)[^>]*>", doc, re.S)
                if m.group(1))
    child = re.compile(rb"\n([ \t]*<[A-Za-z_][^\s/>]*)").search(doc, root.end())
    closing = b"</" + root.group(1) + b">\n"
    cut = doc.rfind(b"\n" + child.group(1), 0, limit - len(closing))
    if cut <= child.start():
        return doc
    return doc[:cut + 1] + closing


def doctype_end(data: bytes, i: int) -> int:
    """Position after the doctype starting at i: its internal subset, quoted
    literals and comments are skipped."""
    depth = 0
    j = i + len(b"<!DOCTYPE")
    n = len(data)
    while j < n:
        c = data[j:j + 1]
        if data.startswith(b"<!--", j):
            end = data.find(b"-->", j + 4)
            j = n if end < 0 else end + 3
            continue
        if c in (b'"', b"'"):
            end = data.find(c, j + 1)
            j = n if end < 0 else end + 1
            continue
        if c == b"[":
            depth += 1
        elif c == b"]":
            depth -= 1
        elif c == b">" and depth <= 0:
            return j + 1
        j += 1
    return n


def source_documents(name: str) -> list[bytes]:
    package, paths = SOURCES[name]
    if paths is None:
        paths = sorted(ICON_DIR.rglob("*.svg"))
    docs = []
    for path in paths:
        try:
            docs.append(skip_prolog_markup(path.read_bytes()))
        except OSError:
            pass
    if not docs:
        sys.exit(f"make_corpora: no input documents for {name}: install the Debian package "
                 f"{package} (scripts/install-deps {package})")
    return docs


def write_repeated(path: Path, docs: list[bytes], target: int) -> None:
    """Repeats `docs` in order inside one root element while the file stays at
    most `target` bytes; a first document larger than that is cut."""
    tmp = path.with_name(path.name + ".part")
    size = len(ROOT_OPEN) + len(ROOT_CLOSE)
    with open(tmp, "wb") as f:
        f.write(ROOT_OPEN)
        written = 0
        chunk = bytearray()
        while True:
            doc = docs[written % len(docs)]
            if written == 0 and size + len(doc) > target:
                doc = prefix_of(doc, target - size)
            elif size + len(doc) > target:
                break
            chunk += doc
            size += len(doc)
            written += 1
            if len(chunk) >= 8 * MB:
                f.write(chunk)
                chunk.clear()
        f.write(chunk)
        f.write(ROOT_CLOSE)
    os.replace(tmp, path)


def write_bytes(path: Path, parts) -> None:
    tmp = path.with_name(path.name + ".part")
    with open(tmp, "wb") as f:
        for part in parts:
            f.write(part)
    os.replace(tmp, path)


def repeat(unit: bytes, count: int, block: int = 1 << 16):
    """`unit` `count` times, in blocks."""
    full, rest = divmod(count, block)
    big = unit * block
    for _ in range(full):
        yield big
    yield unit * rest


def adversarial_inputs() -> dict:
    """Name -> (description, generator of the file's parts, measured in compress mode only,
    bytes of its largest token: what the reading window must grow to hold)."""
    astral_unit = "abc\U0001F600".encode()  # a 4-byte character after every 3 bytes
    return {
        "deep-nesting": (
            "1 000 000 nested elements",
            lambda: [*repeat(b"<a>", 1_000_000), *repeat(b"</a>", 1_000_000)],
            True, 4),
        "many-attributes": (
            "one start tag with 200 000 attributes",
            lambda: [b"<e", *(f' a{i}="v{i}"'.encode() for i in range(200_000)), b"/>\n"],
            False, 3_380_000),
        "whitespace": (
            "50 MB of spaces and line breaks inside one element",
            lambda: [b"<a>", *repeat(b"       \n", 50 * MB // 8), b"</a>\n"],
            False, 50 * MB),
        "open-instructions": (
            '200 000 unterminated "<?a"',
            lambda: [*repeat(b"<?a", 200_000)],
            False, 3),
        "open-comments": (
            '200 000 unterminated "<!--"',
            lambda: [*repeat(b"<!--", 200_000)],
            False, 800_000),
        "less-than-signs": (
            '1 000 000 "<" characters',
            lambda: [*repeat(b"<", 1_000_000)],
            False, 1),
        "bracket-markup": (
            'a "]" at the start of a 10 MB "<!" construct',
            lambda: [b"<!]", *repeat(b"<a>x</a>[]>", 10 * MB // 11)],
            False, 10 * MB),
        "astral-text": (
            "10 MB of text with a character above U+FFFF every 3 bytes",
            lambda: [b"<t>", *repeat(astral_unit, 10 * MB // len(astral_unit)), b"</t>\n"],
            False, 10 * MB),
    }


def corpus_files(directory: Path) -> dict:
    """Input name -> path, for the real-document corpora."""
    return {f"{name}-{size}": directory / f"{name}-{size}.xml"
            for name in SOURCES for size in SIZES}


def compressed_files(directory: Path) -> dict:
    return {f"{name}-100mb-compressed": directory / f"{name}-100mb-compressed.xml"
            for name in SOURCES}


def adversarial_files(directory: Path) -> dict:
    return {name: directory / f"{name}.xml" for name in adversarial_inputs()}


HUGE_NAME = "text-rich-3gib"
TINY_NAME = "one-element"
TREE_NAME = "small-tree"
TREE_DIRECTORIES = 100
TREE_FILES_PER_DIRECTORY = 100
WORDS = ("alpha", "beta", "gamma", "delta", "value", "node", "item", "list", "text", "name",
         "order", "price", "total", "first", "last", "more", "data", "x&amp;y", "caf\u00e9")


def tiny_file(directory: Path) -> Path:
    """A one-element document: what running the command costs by itself."""
    return directory / f"{TINY_NAME}.xml"


def huge_file(directory: Path) -> Path:
    return directory / f"{HUGE_NAME}.xml"


def tree_directory(directory: Path) -> Path:
    return directory / TREE_NAME


def small_document(rng: random.Random) -> bytes:
    """A document of a few hundred bytes to a few KB, as written by hand: a
    declaration, a comment, records with attributes and text, loose indentation."""
    def words(n):
        return " ".join(rng.choice(WORDS) for _ in range(n))
    records = []
    for i in range(rng.randint(2, 30)):
        attributes = "".join(f' {rng.choice(WORDS[:16])}{k}="{words(1)}"'
                             for k in range(rng.randint(0, 4)))
        fields = "".join(f"\n    <field n='{k}'>{words(rng.randint(1, 8))}</field>"
                         for k in range(rng.randint(0, 5)))
        note = f"<note>{words(3)} <b>{words(1)}</b> {words(2)}</note>" if rng.random() < 0.3 else ""
        records.append(f"\n  <record id=\"{i}\"{attributes}>{fields}{note}<empty/></record>")
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!-- {words(4)} -->\n'
            f'<records>{"".join(records)}\n</records>\n').encode()


def write_tree(path: Path) -> None:
    """The small-tree documents, built beside `path` and moved there once complete."""
    tmp = path.with_name(path.name + ".part")
    shutil.rmtree(tmp, ignore_errors=True)
    rng = random.Random(TREE_NAME)
    for d in range(TREE_DIRECTORIES):
        subdirectory = tmp / f"part{d:03}"
        subdirectory.mkdir(parents=True)
        for f in range(TREE_FILES_PER_DIRECTORY):
            (subdirectory / f"doc{d * TREE_FILES_PER_DIRECTORY + f:05}.xml").write_bytes(
                small_document(rng))
    shutil.rmtree(path, ignore_errors=True)
    os.replace(tmp, path)


def make(directory: Path, pelmot: str | None, huge: bool, force: bool,
         recompress: bool = False, names: set | None = None) -> None:
    """Writes the inputs named in `names` (all when None) that are missing, and
    what they are made from. With `recompress`, the inputs made by `pelmot` are
    made again."""
    def wanted(name):
        return names is None or name in names

    directory.mkdir(parents=True, exist_ok=True)
    docs = {}
    for name in SOURCES:
        for size, target in SIZES.items():
            path = directory / f"{name}-{size}.xml"
            if not (wanted(f"{name}-{size}") or wanted(f"{name}-{size}-compressed")):
                continue
            if force or not path.exists():
                if name not in docs:
                    docs[name] = source_documents(name)
                print(f"make_corpora: {path.name}", flush=True)
                write_repeated(path, docs[name], target)
    if force or not tiny_file(directory).exists():
        write_bytes(tiny_file(directory), [b"<a/>\n"])
    if huge and wanted(HUGE_NAME) and (force or not huge_file(directory).exists()):
        print(f"make_corpora: {huge_file(directory).name}", flush=True)
        write_repeated(huge_file(directory), source_documents("text-rich"), 3 * GIB)
    for name, (_, parts, _, _) in adversarial_inputs().items():
        path = directory / f"{name}.xml"
        if wanted(name) and (force or not path.exists()):
            print(f"make_corpora: {path.name}", flush=True)
            write_bytes(path, parts())
    tree = tree_directory(directory)
    tree_made = wanted(TREE_NAME) and (force or not tree.exists())
    if tree_made:
        print(f"make_corpora: {tree.name}/", flush=True)
        write_tree(tree)
    if pelmot:
        if wanted(TREE_NAME) and (tree_made or recompress):
            print(f"make_corpora: {tree.name}/ through pelmot -w", flush=True)
            subprocess.run([pelmot, "-w", str(tree)], check=True)
        for name, path in compressed_files(directory).items():
            if not wanted(name):
                continue
            if force or recompress or not path.exists():
                source = directory / f"{name.removesuffix('-compressed')}.xml"
                print(f"make_corpora: {path.name}", flush=True)
                tmp = path.with_name(path.name + ".part")
                with open(tmp, "wb") as out:
                    subprocess.run([pelmot, "-c", str(source)], stdout=out, check=True)
                os.replace(tmp, path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory", nargs="?", type=Path, default=DEFAULT_DIR)
    parser.add_argument("--pelmot", help="binary that writes the compressed 100 MB inputs")
    parser.add_argument("--huge", action="store_true",
                        help="also write a 3 GiB text-rich document (about 3.2 GB of disk)")
    parser.add_argument("--force", action="store_true", help="rewrite existing files")
    args = parser.parse_args()
    make(args.directory, args.pelmot, args.huge, args.force)


if __name__ == "__main__":
    main()
