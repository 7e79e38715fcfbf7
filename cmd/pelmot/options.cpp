// The option scan.
#include "options.hpp"

#include <algorithm>
#include <array>

#include "tokens.hpp"

namespace pelmot {
namespace {

// Options without a value; each sets its field to `value`.
struct FlagOption {
  std::string_view short_form;
  std::string_view long_form;
  bool FormatOptions::*field;
  bool value;
};

constexpr std::array flag_options{
    FlagOption{"-b", "--blanks", &FormatOptions::blanks, true},
    FlagOption{"-c", "--compress", &FormatOptions::compress, true},
    FlagOption{"-s", "--selfclose", &FormatOptions::selfclose, true},
    FlagOption{"-S", "--selfclose-space", &FormatOptions::selfclose_space, true},
    FlagOption{"-l", "--disable-inlineformatting", &FormatOptions::inline_formatting, false},
    FlagOption{"-C", "--disable-correction", &FormatOptions::correction, false},
    FlagOption{"-n", "--eof-newline", &FormatOptions::eof_newline, true},
    FlagOption{"-a", "--preserve-attributes", &FormatOptions::preserve_attributes, true},
    FlagOption{"-E", "--encode-attributes", &FormatOptions::encode_attributes, true},
};

// Options that take the next argument as their value.
enum class ValueOption { indent, indent_char, output, infile, preserve, jobs };

struct ValueOptionForm {
  std::string_view form;
  ValueOption option;
};

constexpr std::array value_option_forms{
    ValueOptionForm{"-i", ValueOption::indent},       ValueOptionForm{"--indent", ValueOption::indent},
    ValueOptionForm{"-I", ValueOption::indent_char},  ValueOptionForm{"--indent-char", ValueOption::indent_char},
    ValueOptionForm{"-o", ValueOption::output},       ValueOptionForm{"--output", ValueOption::output},
    ValueOptionForm{"--outfile", ValueOption::output}, ValueOptionForm{"-f", ValueOption::infile},
    ValueOptionForm{"--infile", ValueOption::infile}, ValueOptionForm{"-p", ValueOption::preserve},
    ValueOptionForm{"--preserve", ValueOption::preserve}, ValueOptionForm{"-j", ValueOption::jobs},
    ValueOptionForm{"--jobs", ValueOption::jobs},
};

std::optional<ValueOption> value_option(std::string_view arg) {
  for (const ValueOptionForm& entry : value_option_forms) {
    if (arg == entry.form) return entry.option;
  }
  return std::nullopt;
}

constexpr std::string_view indent_assignment = "--indent=";

ScanResult usage_error(std::string message) {
  ScanResult result;
  result.outcome = ScanOutcome::usage_error;
  result.message = std::move(message);
  return result;
}

// A thread count: decimal digits only, at least 1.
std::optional<std::uint32_t> parse_jobs(std::string_view text) {
  constexpr std::uint32_t most = 1u << 16;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<std::uint32_t>(c - '0'), most);
  }
  if (text.empty() || value == 0) return std::nullopt;
  return value;
}

ScanResult ends_scan(ScanOutcome outcome) {
  ScanResult result;
  result.outcome = outcome;
  return result;
}

}  // namespace

std::int32_t parse_int(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::uint32_t value = 0;  // unsigned, so overflow wraps as two's complement
  for (char c : text) {
    if (c >= '0' && c <= '9') value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::vector<std::string> parse_element_list(std::string_view value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(", ", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = trim_str(value.substr(start, end - start));
    if (!piece.empty()) names.emplace_back(piece);
    start = end + 1;
  }
  return names;
}

ScanResult parse_command_line(std::span<const std::string> args) {
  ScanResult result;
  CommandLine& command = result.command_line;
  FormatOptions& options = command.options;
  std::optional<std::string> infile;
  std::string indent_text;  // the last indent value as typed
  std::optional<std::string> jobs_text;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto is = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
      return arg == a || (!b.empty() && arg == b) || (!c.empty() && arg == c);
    };
    if (is("-h", "--help")) return ends_scan(ScanOutcome::help);
    if (is("-v", "-V", "--version")) return ends_scan(ScanOutcome::version);
    if (const std::optional<ValueOption> option = value_option(arg)) {
      if (i + 1 == args.size()) return usage_error("option " + arg + " requires a value");
      // The next argument, whatever it looks like.
      const std::string& value = args[++i];
      switch (*option) {
        case ValueOption::indent:
          options.indent = parse_int(value);
          indent_text = value;
          break;
        case ValueOption::indent_char:
          options.indent_char = value;
          break;
        case ValueOption::output:
          command.output_path = value;
          break;
        case ValueOption::infile:
          infile = value;
          break;
        case ValueOption::preserve:
          options.preserve = parse_element_list(value);
          break;
        case ValueOption::jobs:
          jobs_text = value;
          break;
      }
      continue;
    }
    if (arg.starts_with(indent_assignment)) {
      indent_text = arg.substr(indent_assignment.size());
      options.indent = parse_int(indent_text);
      continue;
    }
    if (is("-w", "--overwrite")) {
      command.overwrite = true;
      continue;
    }
    if (is("--check")) {
      command.check = true;
      continue;
    }
    bool matched_flag = false;
    for (const FlagOption& flag : flag_options) {
      if (is(flag.short_form, flag.long_form)) {
        options.*flag.field = flag.value;
        matched_flag = true;
      }
    }
    if (matched_flag) continue;
    if (arg != "-" && arg.starts_with('-')) return usage_error("unknown option " + arg);
    command.inputs.push_back(arg);
  }
  if (infile) command.inputs.push_back(std::move(*infile));
  // A negative indent has no meaningful layout.
  if (options.indent < 0) return usage_error("invalid indent " + indent_text);
  if (jobs_text) {
    command.jobs = parse_jobs(*jobs_text);
    if (!command.jobs) return usage_error("invalid jobs " + *jobs_text);
  }
  if (command.check && (command.overwrite || command.output_path)) {
    return usage_error("--check cannot be combined with -w or -o");
  }
  return result;
}

}  // namespace pelmot
