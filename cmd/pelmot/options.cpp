// The option scan.
#include "options.hpp"

#include <array>

#include "pelmot/tokens.hpp"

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

constexpr std::string_view indent_assignment = "--indent=";

ScanResult usage_error(std::string message) {
  ScanResult result;
  result.outcome = ScanOutcome::usage_error;
  result.message = std::move(message);
  return result;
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

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto is = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
      return arg == a || (!b.empty() && arg == b) || (!c.empty() && arg == c);
    };
    // The argument after an option that takes one, whatever it looks like.
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    const bool takes_value =
        is("-i", "--indent") || is("-I", "--indent-char") || is("-o", "--output", "--outfile") ||
        is("-f", "--infile") || is("-p", "--preserve");

    if (is("-h", "--help")) return ends_scan(ScanOutcome::help);
    if (is("-v", "-V", "--version")) return ends_scan(ScanOutcome::version);
    if (takes_value) {
      if (value == nullptr) return usage_error("option " + arg + " requires a value");
      ++i;
      if (is("-i", "--indent")) {
        options.indent = parse_int(*value);
        indent_text = *value;
      } else if (is("-I", "--indent-char")) {
        options.indent_char = *value;
      } else if (is("-o", "--output", "--outfile")) {
        command.output_path = *value;
      } else if (is("-f", "--infile")) {
        infile = *value;
      } else {
        options.preserve = parse_element_list(*value);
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
  return result;
}

}  // namespace pelmot
