// The option scan.
#include "options.hpp"

#include <algorithm>
#include <array>

#include "console.hpp"

namespace pelmot {
namespace {

// What an option does when the scan meets it.
enum class Action {
  help,         // ends the scan
  version,      // ends the scan
  format_flag,  // sets a FormatOptions field
  overwrite,
  check,
  indent,
  indent_char,
  output,
  infile,
  preserve,
  jobs,
  end_of_line,
  byte_order_mark,
  exclude,
  diff,
  color,
  no_editorconfig,
  stdin_filepath,
};

// Whether an option only sets formatting options, as pelmot_options may.
bool sets_formatting(Action action) {
  // An action not listed here falls to the default, so a new formatting option is refused in a
  // pelmot_options value until it is added.
  switch (action) {
    case Action::format_flag:
    case Action::indent:
    case Action::indent_char:
    case Action::preserve:
    case Action::end_of_line:
    case Action::byte_order_mark:
      return true;
    default:
      return false;
  }
}

// One option: the forms it is typed in, what it does, and its line in --help.
// An option with a value takes it from the next argument, or after a form that
// ends in "=" from the same one. Options without a description are not listed.
struct Option {
  // Unused places are empty views, and loops over the forms have to pass over them: an empty form
  // would otherwise equal an empty argument.
  std::array<std::string_view, 3> forms;
  Action action;
  std::string_view value_name;  // empty for an option without a value
  std::string_view description;
  bool FormatOptions::*field = nullptr;  // format_flag: the field and the value it gets
  // False for flags whose plain form switches a field off, such as "-C" for correction; the
  // "--no-" form stores the opposite of this.
  bool value = true;
};

// In the order --help lists them.
constexpr std::array options_table{
    Option{
        {"-i", "--indent"}, Action::indent, "num", "Number of indent chars per level (default: 2)"},
    Option{{"--indent="}, Action::indent, "num", ""},
    Option{{"-I", "--indent-char"},
           Action::indent_char,
           "char",
           "Indentation character (default: space)"},
    Option{{"-c", "--compress"},
           Action::format_flag,
           "",
           "Minify output (remove whitespace)",
           &FormatOptions::compress},
    Option{{"-s", "--selfclose"},
           Action::format_flag,
           "",
           "Use self-closing tags for empty elements",
           &FormatOptions::selfclose},
    Option{{"-S", "--selfclose-space"},
           Action::format_flag,
           "",
           "Add space before /> in self-closing tags",
           &FormatOptions::selfclose_space},
    Option{{"-l", "--disable-inlineformatting"},
           Action::format_flag,
           "",
           "Disable inline formatting",
           &FormatOptions::inline_formatting,
           false},
    Option{{"-C", "--disable-correction"},
           Action::format_flag,
           "",
           "Disable whitespace correction",
           &FormatOptions::correction,
           false},
    Option{{"-b", "--blanks"},
           Action::format_flag,
           "",
           "Preserve blank lines",
           &FormatOptions::blanks},
    Option{{"-n", "--eof-newline"},
           Action::format_flag,
           "",
           "Add newline at end of file",
           &FormatOptions::eof_newline},
    Option{{"-p", "--preserve"},
           Action::preserve,
           "elems",
           "Comma-separated elements to preserve whitespace"},
    Option{{"-a", "--preserve-attributes"},
           Action::format_flag,
           "",
           "Preserve attribute order",
           &FormatOptions::preserve_attributes},
    Option{{"-E", "--encode-attributes"},
           Action::format_flag,
           "",
           "Encode > and ' in attribute values",
           &FormatOptions::encode_attributes},
    Option{{"-o", "--output", "--outfile"}, Action::output, "file", "Write output to file"},
    Option{{"-f", "--infile"}, Action::infile, "file", "Input file"},
    Option{{"-w", "--overwrite"}, Action::overwrite, "", "Overwrite input file"},
    Option{{"-h", "--help"}, Action::help, "", "Show this help"},
    Option{{"-v", "--version"}, Action::version, "", "Show the version"},
    Option{{"-V"}, Action::version, "", ""},
    Option{{"--check"}, Action::check, "", "List files that would change, write nothing"},
    Option{{"-j", "--jobs"},
           Action::jobs,
           "num",
           "Threads for -w and --check, and for one large document (default: all cores)"},
    Option{{"--end-of-line"},
           Action::end_of_line,
           "style",
           "Write every line break as lf, crlf or auto"},
    Option{{"--end-of-line="}, Action::end_of_line, "style", ""},
    Option{{"--byte-order-mark"},
           Action::byte_order_mark,
           "when",
           "UTF-8 byte-order mark: never, always or keep"},
    Option{{"--byte-order-mark="}, Action::byte_order_mark, "when", ""},
    Option{{"--exclude"}, Action::exclude, "pattern", "Skip what it matches in directories"},
    Option{{"--exclude="}, Action::exclude, "pattern", ""},
    Option{{"--diff"}, Action::diff, "", "Print what -w would change as a unified diff"},
    Option{{"--color"}, Action::color, "when", "Color the diff: auto, always or never"},
    Option{{"--color="}, Action::color, "when", ""},
    Option{{"--no-editorconfig"}, Action::no_editorconfig, "", "Ignore .editorconfig files"},
    Option{{"--stdin-filepath"},
           Action::stdin_filepath,
           "name",
           "Take stdin as the file name for settings and messages"},
};

// Each long form of a flag, with this prefix in place of "--", clears the flag.
constexpr std::string_view negation_prefix = "--no-";
// One line stands for the negated forms of all flags. The four spaces take the place of a short
// form and its comma, as in help_column.
constexpr std::string_view negation_help_forms = "    --no-<flag>";
constexpr std::string_view negation_help = "Clear a flag set by .editorconfig";

// The "--no-" form of the long form of a flag.
std::string negated_form(std::string_view long_form) {
  // "--blanks" becomes "--no-blanks". The form must begin with "--", which callers test first:
  // substr would throw on a view shorter than two characters.
  return std::string(negation_prefix).append(long_form.substr(2));
}

// The option is null when nothing matched, else it points into options_table and stays valid. The
// attached value is a view of the argument and must not outlive it.
struct Match {
  const Option* option = nullptr;
  std::optional<std::string_view> attached_value;  // after a form ending in "="
  bool negated = false;                            // a "--no-" form of a flag
};

// The first form that matches in table order wins. A form ending in "=" matches as a prefix, so
// "--indent=4" attaches "4" and "--indent=" attaches an empty value, which still counts as given.
// Other forms must equal the whole argument: "-i4", "-cs" and "--jobs=4" match nothing.
Match find_option(std::string_view arg) {
  for (const Option& option : options_table) {
    for (std::string_view form : option.forms) {
      if (form.empty()) continue;
      if (form.ends_with('=') && arg.starts_with(form)) return {&option, arg.substr(form.size())};
      if (arg == form) return {&option, std::nullopt};
      // Only long forms of flags can be negated. "--no-editorconfig" is an option in its own right
      // and is found by the plain comparison above.
      if (option.action == Action::format_flag && form.starts_with("--") &&
          arg == negated_form(form)) {
        return {&option, std::nullopt, true};
      }
    }
  }
  return {};
}

// The option column of a --help line, such as "-o, --output/--outfile <file>";
// long forms line up whether or not there is a short one.
std::string help_column(const Option& option) {
  std::string shorts;
  std::string longs;
  for (std::string_view form : option.forms) {
    if (form.empty()) continue;
    const bool long_form = form.starts_with("--");
    std::string& part = long_form ? longs : shorts;
    if (!part.empty()) part += long_form ? "/" : ", ";
    part += form;
  }
  // The four spaces are as wide as "-o, ", which keeps the long forms in line.
  std::string text = shorts.empty()  ? "    " + longs
                     : longs.empty() ? shorts
                                     : shorts + ", " + longs;
  if (!option.value_name.empty()) text += " <" + std::string(option.value_name) + ">";
  return text;
}

// The result carries a fresh command line, so nothing the scan gathered before the error reaches
// the caller.
ScanResult usage_error(std::string message) {
  ScanResult result;
  result.outcome = ScanOutcome::usage_error;
  result.message = std::move(message);
  return result;
}

// A thread count: decimal digits only, at least 1.
std::optional<std::uint32_t> parse_jobs(std::string_view text) {
  // The value is capped after each digit, so a long number cannot wrap: the largest intermediate
  // is 65536 * 10 + 9, well within 32 bits. "99999" gives 65536, and further digits leave it
  // there.
  constexpr std::uint32_t most = 1u << 16;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<std::uint32_t>(c - '0'), most);
  }
  // Zero in any spelling, such as "000", is refused along with the empty text.
  if (text.empty() || value == 0) return std::nullopt;
  return value;
}

// The word must match exactly, in lower case, as in the two parsers below. Nothing means an
// unknown word, which the scan turns into a usage error.
std::optional<EndOfLine> parse_end_of_line(std::string_view text) {
  if (text == "lf") return EndOfLine::lf;
  if (text == "crlf") return EndOfLine::crlf;
  if (text == "auto") return EndOfLine::from_input;
  return std::nullopt;
}

std::optional<ByteOrderMark> parse_byte_order_mark(std::string_view text) {
  if (text == "never") return ByteOrderMark::never;
  if (text == "always") return ByteOrderMark::always;
  if (text == "keep") return ByteOrderMark::keep;
  return std::nullopt;
}

std::optional<ColorWhen> parse_color(std::string_view text) {
  if (text == "auto") return ColorWhen::automatic;
  if (text == "always") return ColorWhen::always;
  if (text == "never") return ColorWhen::never;
  return std::nullopt;
}

// Whatever was scanned before is dropped and later arguments are not looked at. "-i -3 --help"
// therefore shows the help, since the indent would have been checked after the loop, while an
// unknown option before "--help" is still an error.
ScanResult ends_scan(ScanOutcome outcome) {
  ScanResult result;
  result.outcome = outcome;
  return result;
}

// Without the whitespace (TAB, LF, CR, space) around it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view whitespace = " \t\n\r";
  const std::size_t first = text.find_first_not_of(whitespace);
  if (first == std::string_view::npos) return {};
  // Once a first character is found, the search for the last one cannot fail; at worst both are
  // the same character.
  return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

}  // namespace

// Characters other than digits are passed over, apart from a "-" at the very start: "4x" gives 4,
// and a text without digits gives 0. No input is reported as an error, so a caller that wants a
// range has to check the result.
std::int32_t parse_int(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::uint32_t value = 0;  // unsigned, so overflow wraps as two's complement
  for (char c : text) {
    if (c >= '0' && c <= '9') value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Negated while still unsigned, so "-2147483648" comes out exactly, where negating a signed
  // value could overflow.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

// Commas and spaces both separate, and empty pieces are dropped: "pre, code" splits into "pre", ""
// and "code" and gives two names. A tab or line break is trimmed from the ends of a piece but does
// not split it. Order and duplicates are kept.
std::vector<std::string> parse_element_list(std::string_view value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // start may equal the size, after a trailing comma or for an empty value; substr then gives an
  // empty piece. The next start is one past the size and ends the loop.
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(", ", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = trimmed(value.substr(start, end - start));
    if (!piece.empty()) names.emplace_back(piece);
    start = end + 1;
  }
  return names;
}

namespace {

// What an argument list is scanned for: a whole command line, or only the
// formatting options (of a pelmot_options value).
enum class Scope { command_line, formatting };

// The scan of `args`. The values of indent, line break and byte-order mark
// options are checked once the scan is through: only the last one counts.
ScanResult scan(std::span<const std::string> args, Scope scope) {
  ScanResult result;
  CommandLine& command = result.command_line;
  FormatChanges& changes = command.format;
  std::optional<std::string> infile;
  std::optional<std::string> indent_text;  // the last indent value as typed
  std::optional<std::string> jobs_text;
  std::optional<std::string> end_of_line_text;
  std::optional<std::string> byte_order_mark_text;
  std::optional<std::string> color_text;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Match match = find_option(arg);
    if (match.option == nullptr) {
      // A lone "-" is an input. "--" has no special meaning and is refused as unknown, so a file
      // whose name begins with "-" has to be given as "./-name".
      if (arg != "-" && arg.starts_with('-')) return usage_error("unknown option " + arg);
      if (scope == Scope::formatting) return usage_error(arg + " is not an option");
      command.inputs.push_back(arg);
      continue;
    }
    const Option& option = *match.option;
    // This refuses "--help" and "--version" too, so a formatting scan ends either complete or with
    // a usage error.
    if (scope == Scope::formatting && !sets_formatting(option.action)) {
      return usage_error(arg + " is not a formatting option");
    }
    std::string value;
    // Asked first because the "=" forms also have a value name: "--indent=" would otherwise
    // swallow the next argument.
    if (match.attached_value) {
      value = *match.attached_value;
    } else if (!option.value_name.empty()) {
      if (i + 1 == args.size()) return usage_error("option " + arg + " requires a value");
      // The next argument, whatever it looks like.
      value = args[++i];
    }
    switch (option.action) {
      case Action::help:
        return ends_scan(ScanOutcome::help);
      case Action::version:
        return ends_scan(ScanOutcome::version);
      case Action::format_flag:
        // The value is flipped for a negated form: "-b" sets blanks to true and "--no-blanks" to
        // false, while "-C" sets correction to false and "--no-disable-correction" to true. The
        // change is recorded here and applied by with_changes, so it can be laid over a base that
        // is not known yet.
        changes.push_back([field = option.field, set = option.value != match.negated](
                              FormatOptions& options) { options.*field = set; });
        break;
      case Action::overwrite:
        command.overwrite = true;
        break;
      case Action::check:
        command.check = true;
        break;
      case Action::indent:
        indent_text = std::move(value);
        break;
      case Action::indent_char:
        // The decoded text is captured by value, since `value` ends with this turn of the loop and
        // the change runs later.
        changes.push_back([character = decode_lossy(value)](FormatOptions& options) {
          options.indent_char = character;
        });
        break;
      case Action::output:
        command.output_path = std::move(value);
        break;
      case Action::infile:
        infile = std::move(value);
        break;
      case Action::preserve:
        // A later "-p" replaces the whole list of an earlier one; the names are not joined.
        changes.push_back([names = parse_element_list(decode_lossy(value))](
                              FormatOptions& options) { options.preserve = names; });
        break;
      case Action::jobs:
        // Also checked after the loop, as the color is: "-j x -j 4" is accepted.
        jobs_text = std::move(value);
        break;
      case Action::end_of_line:
        end_of_line_text = std::move(value);
        break;
      case Action::byte_order_mark:
        byte_order_mark_text = std::move(value);
        break;
      case Action::exclude:
        // Patterns add up over repeated options, in the order typed.
        command.excludes.push_back(std::move(value));
        break;
      case Action::diff:
        // A diff is a kind of check, so code that asks for check need not ask for diff as well.
        command.diff = true;
        command.check = true;
        break;
      case Action::color:
        color_text = std::move(value);
        break;
      case Action::no_editorconfig:
        command.editorconfig = false;
        break;
      case Action::stdin_filepath:
        command.stdin_filepath = std::move(value);
        break;
    }
  }
  // The "-f" file goes behind the other inputs wherever it was typed: "-f a b" gives b, then a. Of
  // several "-f" options the last one counts.
  if (infile) command.inputs.push_back(std::move(*infile));
  if (indent_text) {
    // parse_int wraps, so "3000000000" arrives as -1294967296 and is refused here as well.
    const std::int32_t indent = parse_int(*indent_text);
    // A negative indent has no meaningful layout.
    if (indent < 0) return usage_error("invalid indent " + *indent_text);
    changes.push_back([indent](FormatOptions& options) { options.indent = indent; });
  }
  if (end_of_line_text) {
    const std::optional<EndOfLine> end_of_line = parse_end_of_line(*end_of_line_text);
    if (!end_of_line) return usage_error("invalid end of line " + *end_of_line_text);
    changes.push_back(
        [style = *end_of_line](FormatOptions& options) { options.end_of_line = style; });
  }
  if (byte_order_mark_text) {
    const std::optional<ByteOrderMark> mark = parse_byte_order_mark(*byte_order_mark_text);
    if (!mark) return usage_error("invalid byte-order mark " + *byte_order_mark_text);
    changes.push_back([when = *mark](FormatOptions& options) { options.byte_order_mark = when; });
  }
  if (jobs_text) {
    // Without "-j" jobs stays as it was, and after a bad value it is empty, which the next line
    // reports.
    command.jobs = parse_jobs(*jobs_text);
    if (!command.jobs) return usage_error("invalid jobs " + *jobs_text);
  }
  if (color_text) {
    const std::optional<ColorWhen> color = parse_color(*color_text);
    if (!color) return usage_error("invalid color " + *color_text);
    command.color = *color;
  }
  // Must come before the test of check: "--diff" sets check too, and the message would otherwise
  // name an option the user did not type.
  if (command.diff && (command.overwrite || command.output_path)) {
    return usage_error("--diff cannot be combined with -w or -o");
  }
  if (command.check && (command.overwrite || command.output_path)) {
    return usage_error("--check cannot be combined with -w or -o");
  }
  return result;
}

// Appends the --help lines of an option: the option column, then the
// description from column 33, or on a line of its own when the column is wider.
void add_help_lines(std::string_view column, std::string_view description,
                    std::vector<std::string>& lines) {
  constexpr std::size_t description_column = 32;
  std::string line = "  " + std::string(column);
  // At least one space must remain before the description. With its margin, "-l,
  // --disable-inlineformatting" is exactly 32 characters wide and so gets a line of its own.
  if (line.size() >= description_column) {
    lines.push_back(std::move(line));
    line.clear();
  }
  // Pads a short column, or builds the blank start of the second line after a wide one.
  line.resize(description_column, ' ');
  lines.push_back(line.append(description));
}

}  // namespace

// The base is a copy, so the caller's options stay as they were. Changes run in order, and of two
// that set the same field the later one wins.
FormatOptions with_changes(FormatOptions base, const FormatChanges& changes) {
  for (const FormatChange& change : changes) change(base);
  return base;
}

ScanResult parse_command_line(std::span<const std::string> args) {
  return scan(args, Scope::command_line);
}

FormatScan parse_format_options(std::span<const std::string> args) {
  ScanResult result = scan(args, Scope::formatting);
  // Only the changes and the message are handed on; one of the two is left empty.
  if (result.outcome == ScanOutcome::usage_error) return {{}, std::move(result.message)};
  return {std::move(result.command_line.format), {}};
}

// Lists the forms as the scan accepts them, including those --help leaves out, such as "-V", and
// with the "=" still on the forms that end in it. The negated forms follow after all the plain
// ones.
std::vector<std::string> option_forms() {
  std::vector<std::string> forms;
  for (const Option& option : options_table) {
    for (std::string_view form : option.forms) {
      if (!form.empty()) forms.emplace_back(form);
    }
  }
  for (const Option& option : options_table) {
    if (option.action != Action::format_flag) continue;
    for (std::string_view form : option.forms) {
      // Skips short forms and empty places, as negated_form requires.
      if (form.starts_with("--")) forms.push_back(negated_form(form));
    }
  }
  return forms;
}

std::vector<std::string> option_help_lines() {
  std::vector<std::string> lines;
  for (const Option& option : options_table) {
    // An empty description marks a second spelling of an option listed elsewhere, such as
    // "--indent=".
    if (!option.description.empty()) add_help_lines(help_column(option), option.description, lines);
  }
  add_help_lines(negation_help_forms, negation_help, lines);
  return lines;
}

}  // namespace pelmot
