// The command: scan the arguments, run every input through the pipeline,
// deliver the results, choose the exit status.
#include "driver.hpp"

#include <cstdio>
#include <new>

#include "files.hpp"
#include "options.hpp"
#include "pelmot/pelmot.hpp"

namespace pelmot {
namespace {

constexpr std::string_view help_lines[] = {
    "Usage: pelmot [options] [file...]",
    "",
    "Options:",
    "  -i, --indent <num>            Number of indent chars per level (default: 2)",
    "  -I, --indent-char <char>      Indentation character (default: space)",
    "  -c, --compress                Minify output (remove whitespace)",
    "  -s, --selfclose               Use self-closing tags for empty elements",
    "  -S, --selfclose-space         Add space before /> in self-closing tags",
    "  -l, --disable-inlineformatting",
    "                                Disable inline formatting",
    "  -C, --disable-correction      Disable whitespace correction",
    "  -b, --blanks                  Preserve blank lines",
    "  -n, --eof-newline             Add newline at end of file",
    "  -p, --preserve <elems>        Comma-separated elements to preserve whitespace",
    "  -a, --preserve-attributes     Preserve attribute order",
    "  -E, --encode-attributes       Encode > and ' in attribute values",
    "  -o, --output/--outfile <file> Write output to file",
    "  -f, --infile <file>           Input file",
    "  -w, --overwrite               Overwrite input file",
    "  -h, --help                    Show this help",
    "  -v, --version                 Show the version",
    "",
    "Examples:",
    "  pelmot input.xml                    Pretty-print to stdout",
    "  pelmot -c input.xml                 Compress/minify",
    "  pelmot -i 4 input.xml               4-space indentation",
    "  pelmot -s -S input.xml              Self-closing tags with space",
    "  pelmot -o out.xml input.xml         Write to file",
    "  pelmot -w input.xml                 Overwrite in place",
    "  cat input.xml | pelmot -            Read from stdin",
    "",
};

void print_version() { print_line(std::string("pelmot ") + version); }

void print_help() {
  for (std::string_view line : help_lines) print_line(std::string(line));
  print_version();
}

int usage_error(const std::string& message) {
  print_error_line("pelmot: " + message);
  print_error_line("Try 'pelmot --help' for more information.");
  return 2;
}

// Standard output is checked once, after everything has been written to it.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_error_line("pelmot: cannot write standard output");
    return 1;
  }
  return status;
}

// The file the result of `input` goes to, if any; else it goes to standard output.
const std::string* output_file(const CommandLine& command, const std::string& input) {
  if (command.overwrite && input != "-") return &input;
  if (command.output_path) return &*command.output_path;
  return nullptr;
}

// Standard output receives the result piece by piece as it is made, then the
// line feed every printed line ends with.
void print_formatted(std::string_view text, const FormatOptions& options) {
  format_to(text, options, [](std::string_view piece) {
    const std::string_view bytes = encode_utf8(piece);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  });
  std::fputc('\n', stdout);
}

// Reads, decodes, formats and delivers one input; false when it failed.
bool process_input(const CommandLine& command, const std::string& input) {
  try {
    std::optional<std::string> bytes =
        input == "-" ? read_standard_input() : read_whole_file(input);
    if (!bytes) {
      print_error_line("pelmot: cannot read " + input);
      return false;
    }
    const std::string text = decode_input(std::move(*bytes));
    bytes.reset();
    const std::string* path = output_file(command, input);
    if (path == nullptr) {
      print_formatted(text, command.options);
      return true;
    }
    // A file is written whole, once its content is complete.
    const std::string result = format(text, command.options);
    if (write_string_to_file(*path, encode_utf8(result))) return true;
    print_error_line("pelmot: cannot write " + *path);
    return false;
  } catch (const std::bad_alloc&) {
    print_error_line("pelmot: cannot format " + input + ": out of memory");
    return false;
  }
}

}  // namespace

int run_command(std::span<const std::string> args) {
  CommandLine command;
  if (!args.empty()) {
    ScanResult scan = parse_command_line(args);
    switch (scan.outcome) {
      case ScanOutcome::help:
        print_help();
        return finish(0);
      case ScanOutcome::version:
        print_version();
        return finish(0);
      case ScanOutcome::usage_error:
        return usage_error(scan.message);
      case ScanOutcome::run:
        command = std::move(scan.command_line);
        break;
    }
  }
  if (command.inputs.empty()) command.inputs.emplace_back("-");
  bool failed = false;
  for (const std::string& input : command.inputs) {
    if (!process_input(command, input)) failed = true;
  }
  return finish(failed ? 1 : 0);
}

}  // namespace pelmot
