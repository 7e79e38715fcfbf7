#!/usr/bin/env python3
"""What `cmake --install` and `cpack -G DEB` deliver: the files in their places,
an installed command that runs on its own, a static library whose headers
declare only the public interface and that examples/consumer builds against
through find_package and through pkg-config, completions that offer every form
of the options, and a Debian package with the same files and its run-time
dependencies.
Usage: install_test.py PATH_TO_PELMOT [unittest arguments]; the build directory
is the binary's directory."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import doc_examples

PELMOT = ""
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CONSUMER = os.path.join(ROOT, "examples", "consumer")
API_DOC = os.path.join(ROOT, "docs", "API.md")

DOCUMENT = b"<catalog><book id='b1'><title>  Markup </title></book></catalog>"
FORMATTED = b'<catalog>\n  <book id="b1">\n    <title>Markup</title>\n  </book>\n</catalog>\n'
# Names of the command and of the library's internals, which no installed header declares.
INTERNAL_NAMES = ("print_line", "print_error_line", "encode_utf8", "decode_lossy", "decode_utf16",
                  "push_utf8", "parse_xml", "trim_str", "get_attr", "TokenArray", "XmlToken")
# What examples/consumer/main.cpp prints.
CONSUMER_OUTPUT = (b'<catalog>\n    <book id="b1">\n        <title>Markup</title>\n    </book>\n'
                   b'    <book id="b2"/>\n</catalog>\n')


def cache(build):
    """The CMake cache of the build directory as a dict of name to value."""
    values = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def run(args, **kwargs):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{args} failed ({r.returncode}):\n{r.stdout.decode()}{r.stderr.decode()}")
    return r.stdout


def dynamic_section(path):
    """NEEDED, SONAME, RPATH and RUNPATH entries of an ELF file, as (tag, value) pairs."""
    out = run(["readelf", "-d", path]).decode()
    return re.findall(r"\((NEEDED|SONAME|RPATH|RUNPATH)\)\s+[^[]*\[([^]]*)\]", out)


def tree(top):
    """Every file and symbolic link under top, as paths relative to it."""
    found = set()
    for root, dirs, files in os.walk(top):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            found.add(os.path.relpath(os.path.join(root, name), top))
    return found


class InstallTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.build = os.path.dirname(os.path.abspath(PELMOT))
        cls.cache = cache(cls.build)
        if cls.cache.get("PELMOT_INSTALL", "ON").upper() in ("OFF", "FALSE", "0"):
            raise unittest.SkipTest("configured with PELMOT_INSTALL=OFF")
        cls.cmake = cls.cache["CMAKE_COMMAND"]
        cls.version = cls.cache["CMAKE_PROJECT_VERSION"]
        cls.libdir = cls.cache.get("CMAKE_INSTALL_LIBDIR", "lib")
        # A sanitized library needs the sanitizer runtime in whatever links it.
        sanitize = cls.cache.get("PELMOT_SANITIZE", "OFF").upper() in ("ON", "TRUE", "1")
        cls.flags = ["-fsanitize=address,undefined"] if sanitize else []
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        cls.tmp = tmp.name
        cls.prefix = os.path.join(cls.tmp, "prefix")
        run([cls.cmake, "--install", cls.build, "--prefix", cls.prefix])
        cls.installed = tree(cls.prefix)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def expected_files(self):
        lib = self.libdir
        headers = {f"include/pelmot/{h}" for h in os.listdir(os.path.join(ROOT, "include", "pelmot"))}
        return headers | {
            "include/pelmot/version.hpp",
            "bin/pelmot",
            f"{lib}/libpelmot.a",
            f"{lib}/cmake/pelmot/pelmotConfig.cmake", f"{lib}/cmake/pelmot/pelmotConfigVersion.cmake",
            f"{lib}/cmake/pelmot/pelmotTargets.cmake",
            f"{lib}/pkgconfig/pelmot.pc",
            "share/man/man1/pelmot.1",
            "share/bash-completion/completions/pelmot",
            "share/zsh/site-functions/_pelmot",
            "share/doc/pelmot/README.md", "share/doc/pelmot/LICENSE",
            "share/doc/pelmot/examples/consumer/CMakeLists.txt",
            "share/doc/pelmot/examples/consumer/main.cpp",
        }

    def test_files_are_in_place(self):
        # Per-configuration export files (pelmotTargets-release.cmake) vary with the build type.
        found = {f for f in self.installed if not re.search(r"Targets-\w+\.cmake$", f)}
        self.assertEqual(found, self.expected_files())
        copies = {
            "share/man/man1/pelmot.1": doc_examples.build_fact("PELMOT_MANPAGE"),
            "share/bash-completion/completions/pelmot": "completions/pelmot.bash",
            "share/zsh/site-functions/_pelmot": "completions/_pelmot",
            "share/doc/pelmot/README.md": "README.md",
            "share/doc/pelmot/LICENSE": "LICENSE",
            "include/pelmot/pelmot.hpp": "include/pelmot/pelmot.hpp",
        }
        for installed, source in copies.items():
            with open(self.path(installed), "rb") as a, open(os.path.join(ROOT, source), "rb") as b:
                self.assertEqual(a.read(), b.read(), installed)
        self.assertTrue(os.access(self.path("bin/pelmot"), os.X_OK))

    def test_headers_declare_only_the_public_interface(self):
        headers = [f for f in self.installed if f.startswith("include/")]
        self.assertIn("include/pelmot/pelmot.hpp", headers)
        for header in headers:
            with open(self.path(header), encoding="utf-8") as f:
                text = f.read()
            declared = [name for name in INTERNAL_NAMES if re.search(rf"\b{name}\b", text)]
            self.assertEqual(declared, [], header)

    def test_installed_command_runs_without_the_build_tree(self):
        binary = self.path("bin/pelmot")
        for tag, value in dynamic_section(binary):
            self.assertNotIn(self.build, value, f"{tag} points into the build tree")
        self.assertEqual(run([binary, "--version"]), f"pelmot {self.version}\n".encode())
        self.assertEqual(run([binary, "-"], input=DOCUMENT), FORMATTED)
        document = os.path.join(self.tmp, "doc.xml")
        with open(document, "wb") as f:
            f.write(DOCUMENT)
        run([binary, "-n", "-w", document])
        with open(document, "rb") as f:
            self.assertEqual(f.read(), FORMATTED)

    def build_consumer(self, name):
        build = os.path.join(self.tmp, name)
        flags = " ".join(self.flags)
        run([self.cmake, "-S", CONSUMER, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}",
             f"-DCMAKE_CXX_COMPILER={self.cache['CMAKE_CXX_COMPILER']}",
             f"-DCMAKE_CXX_FLAGS={flags}", f"-DCMAKE_EXE_LINKER_FLAGS={flags}"])
        run([self.cmake, "--build", build])
        return os.path.join(build, "consumer")

    def test_find_package_builds_the_consumer(self):
        consumer = self.build_consumer("consumer-cmake")
        self.assertEqual(run([consumer]), CONSUMER_OUTPUT)
        self.assertFalse([value for _, value in dynamic_section(consumer) if "pelmot" in value])

    def test_version_file_refuses_another_minor_version(self):
        major, minor, _ = self.version.split(".")
        for wanted, found in ((f"{major}.{minor}", True), (f"{major}.{int(minor) + 1}", False)):
            project = os.path.join(self.tmp, f"find-{wanted}")
            os.makedirs(project)
            # With a language enabled, as in a real consumer, the package finds
            # simdjson under the architecture's library directory.
            with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.25)\nproject(p LANGUAGES CXX)\n"
                        f"find_package(pelmot {wanted} REQUIRED)\n")
            r = subprocess.run([self.cmake, "-S", project, "-B", os.path.join(project, "build"),
                                f"-DCMAKE_PREFIX_PATH={self.prefix}"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(r.returncode == 0, found, f"find_package(pelmot {wanted})")

    def test_library_and_header_name_the_version(self):
        source = os.path.join(self.tmp, "version.cpp")
        with open(source, "w") as f:
            f.write("#include <cstdio>\n#include <pelmot/pelmot.hpp>\n#include <pelmot/version.hpp>\n"
                    'int main() { std::printf("%s %s\\n", pelmot::version(), PELMOT_VERSION); }\n')
        program = os.path.join(self.tmp, "version")
        run([self.cache["CMAKE_CXX_COMPILER"], "-std=c++20", *self.flags, source, "-o", program,
             "-I" + self.path("include"), "-L" + self.path(self.libdir), "-lpelmot"])
        self.assertEqual(run([program]), f"{self.version} {self.version}\n".encode())

    def test_pkg_config_builds_the_consumer(self):
        env = dict(os.environ, PKG_CONFIG_PATH=self.path(f"{self.libdir}/pkgconfig"))
        self.assertEqual(run(["pkg-config", "--modversion", "pelmot"], env=env).decode().strip(),
                         self.version)
        # The library is static: a link with or without --static takes simdjson along.
        for static in ([], ["--static"]):
            flags = run(["pkg-config", *static, "--cflags", "--libs", "pelmot"], env=env).decode().split()
            consumer = os.path.join(self.tmp, "consumer-pc" + "".join(static))
            run([self.cache["CMAKE_CXX_COMPILER"], "-std=c++20", *self.flags,
                 os.path.join(CONSUMER, "main.cpp"), "-o", consumer, *flags])
            self.assertEqual(run([consumer]), CONSUMER_OUTPUT, static)
            self.assertFalse([value for _, value in dynamic_section(consumer) if "pelmot" in value])

    def test_api_examples_build_and_run(self):
        """docs/API.md followed as written: each program saved under its name, then
        its console blocks run, which build the programs against the installed
        package with `c++` and pkg-config, and run them."""
        with open(API_DOC, encoding="utf-8") as f:
            blocks = doc_examples.fenced_blocks(f.read())
        programs = doc_examples.programs(blocks)
        self.assertEqual(sorted(programs), ["format_file", "format_stdin", "format_string"])
        directory = os.path.join(self.tmp, "api-examples")
        tools = os.path.join(self.tmp, "api-tools")
        os.makedirs(directory)
        os.makedirs(tools)
        for name, source in programs.items():
            with open(os.path.join(directory, f"{name}.cpp"), "w") as f:
                f.write(source)
        # `c++` is the build's compiler, with the flags a sanitized library needs.
        compiler = os.path.join(tools, "c++")
        with open(compiler, "w") as f:
            f.write(f'#!/bin/sh\nexec "{self.cache["CMAKE_CXX_COMPILER"]}" {" ".join(self.flags)} "$@"\n')
        os.chmod(compiler, 0o755)
        lines = [line for info, block, _ in blocks if info == "console" for line in block]
        env = {"PATH": tools + os.pathsep + os.environ.get("PATH", ""),
               "PKG_CONFIG_PATH": self.path(f"{self.libdir}/pkgconfig")}
        failures = doc_examples.run_block(PELMOT, lines, directory, env)
        if failures:
            self.fail("\n\n".join(failures))

    def test_bash_completion_offers_every_option(self):
        script = self.path("share/bash-completion/completions/pelmot")
        complete = ('source "$1"; COMP_WORDS=(pelmot "$2"); COMP_CWORD=1; _pelmot; '
                    'printf "%s\\n" "${COMPREPLY[@]}"')
        offered = set(run(["bash", "-c", complete, "bash", script, "-"]).decode().split())
        self.assertEqual(offered, doc_examples.option_forms())
        self.assertEqual(run(["bash", "-c", complete, "bash", script, "--pre"]).decode().split(),
                         ["--preserve", "--preserve-attributes"])

    def test_zsh_completion_names_every_option(self):
        script = self.path("share/zsh/site-functions/_pelmot")
        with open(script) as f:
            text = f.read()
        self.assertTrue(text.startswith("#compdef pelmot\n"))
        named = set(re.findall(r"(?<=[{,'])(--?[A-Za-z][A-Za-z-]*=?)(?=[\[,}])", text))
        # "--indent=" takes its value after "=" or as the next word.
        named |= {name[:-1] for name in named if name.endswith("=")}
        self.assertEqual(named, doc_examples.option_forms())
        run(["zsh", "-n", script])

    def test_debian_package_holds_the_install(self):
        packages = os.path.join(self.tmp, "packages")
        cpack = os.path.join(os.path.dirname(self.cmake), "cpack")
        run([cpack, "-G", "DEB", "--config", os.path.join(self.build, "CPackConfig.cmake"),
             "-B", packages])
        [deb] = [os.path.join(packages, f) for f in os.listdir(packages) if f.endswith(".deb")]
        self.assertRegex(os.path.basename(deb), rf"^pelmot_{re.escape(self.version)}_\w+\.deb$")
        fields = {}
        for field in ("Package", "Version", "Depends"):
            fields[field] = run(["dpkg-deb", "-f", deb, field]).decode().strip()
        self.assertEqual(fields["Package"], "pelmot")
        self.assertEqual(fields["Version"], self.version)
        self.assertRegex(fields["Depends"], r"(^|, )libsimdjson\d+ ")
        self.assertRegex(fields["Depends"], r"(^|, )libgit2-[\d.]+(,|$)")
        self.assertRegex(fields["Depends"], r"(^|, )libeditorconfig\d+ ")
        self.assertRegex(fields["Depends"], r"(^|, )libc6 ")
        listing = run(["dpkg-deb", "-c", deb]).decode().splitlines()
        packaged = {re.sub(r" -> .*$", "", line.split(None, 5)[5])[len("./usr/"):]
                    for line in listing if not line.startswith("d")}
        self.assertEqual(packaged, self.installed)


if __name__ == "__main__":
    PELMOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
