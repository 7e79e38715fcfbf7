// The option scan: argument texts to a CommandLine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmot/format.hpp"

namespace pelmot {

// When --diff colors what it prints.
enum class ColorWhen : std::uint8_t {
  automatic,  // when standard output is a terminal and NO_COLOR is unset or empty
  always,
  never,
};
// A formatting option as the change it makes to a FormatOptions: it sets one
// field, so that changes applied in turn leave the last value given for each.
using FormatChange = std::function<void(FormatOptions&)>;
using FormatChanges = std::vector<FormatChange>;

// `base` with `changes` applied in order.
FormatOptions with_changes(FormatOptions base, const FormatChanges& changes);

struct CommandLine {
  FormatChanges format;             // applied over the defaults and the .editorconfig settings
  std::vector<std::string> inputs;  // in order; "-" is standard input
  std::optional<std::string> output_path;
  bool overwrite = false;
  bool check = false;  // list the inputs whose result differs, write nothing
  bool diff = false;   // with check: print each difference as a unified diff instead of the name
  ColorWhen color = ColorWhen::automatic;
  std::optional<std::uint32_t> jobs;  // threads for -w and --check; else as many as may run
  std::vector<std::string> excludes;  // lines of a .pelmotignore in each directory named
  bool editorconfig = true;           // read the .editorconfig settings of each file
  // The file standard input stands for, in settings and messages.
  std::optional<std::string> stdin_filepath;
};

enum class ScanOutcome { run, help, version, usage_error };

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::run;
  CommandLine command_line;  // meaningful for run
  std::string message;       // for usage_error: the text after "pelmot: "
};

// Scans the arguments after the program path. Never prints: help, version and
// usage errors are reported in the outcome for the driver to act on.
ScanResult parse_command_line(std::span<const std::string> args);

// The formatting options among `args`, scanned as the command line is; any
// other option, or an argument that is no option, is refused.
struct FormatScan {
  FormatChanges changes;
  std::string error;  // what was refused, as a usage error names it; empty if nothing
};
FormatScan parse_format_options(std::span<const std::string> args);

// Every form an option is typed in, such as "-o", "--output", "--indent=",
// "--no-selfclose".
std::vector<std::string> option_forms();

// The lines --help lists the options in, without line feeds.
std::vector<std::string> option_help_lines();

// Lenient decimal: a leading "-" negates, digits accumulate with 32-bit
// wrap-around, every other character is skipped.
std::int32_t parse_int(std::string_view text);

// The element names of a "-p" value: split at "," and " ", trimmed, empty
// pieces dropped.
std::vector<std::string> parse_element_list(std::string_view value);

}  // namespace pelmot
