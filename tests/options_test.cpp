// The option scan, the option lines of --help, parse_int and the "-p"
// element-name list.
#include "options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace pelmot {
namespace {

using namespace std::string_literals;
using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

// Bars go between items and brackets around the list, so {"a.xml", "b.xml"} prints as
// [a.xml|b.xml] and spaces at either end of an item stay visible in a failure message.
std::string join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The test is on the index, not on whether out has grown, so an empty item still gets its bar:
    // {"-w", ""} gives [-w|].
    if (i) out += '|';
    out += items[i];
  }
  return out + "]";
}

// A scan's command line with its formatting options applied to the defaults.
struct Expected : CommandLine {
  // Holds final values, where a scan yields only changes in its format member. It starts at the
  // defaults, and the inherited format is left alone: describe(const Expected&) prints these
  // options instead.
  FormatOptions options;
};

// Every field on one line, so a mismatch shows the whole difference.
std::string describe(const CommandLine& c, const FormatOptions& o) {
  // The tests compare these strings rather than the structs. A field added to CommandLine or
  // FormatOptions has to be printed here too, or a wrong value in it goes unnoticed. Enums are
  // cast to int to be printed, and an unset optional shows as "none" or "default", which keeps an
  // unset output path apart from an empty one, shown as [].
  std::ostringstream s;
  s << "indent=" << o.indent << " indent_char=[" << o.indent_char << "]"
    << " compress=" << o.compress << " selfclose=" << o.selfclose
    << " selfclose_space=" << o.selfclose_space << " inline=" << o.inline_formatting
    << " correction=" << o.correction << " blanks=" << o.blanks << " eof_newline=" << o.eof_newline
    << " preserve=" << join(o.preserve) << " preserve_attributes=" << o.preserve_attributes
    << " encode_attributes=" << o.encode_attributes
    << " end_of_line=" << static_cast<int>(o.end_of_line)
    << " byte_order_mark=" << static_cast<int>(o.byte_order_mark) << " inputs=" << join(c.inputs)
    << " output=" << (c.output_path ? "[" + *c.output_path + "]" : "none")
    << " overwrite=" << c.overwrite << " check=" << c.check << " diff=" << c.diff
    << " color=" << static_cast<int>(c.color)
    << " jobs=" << (c.jobs ? std::to_string(*c.jobs) : "default")
    << " excludes=" << join(c.excludes) << " editorconfig=" << c.editorconfig
    << " stdin_filepath=" << (c.stdin_filepath ? "[" + *c.stdin_filepath + "]" : "none");
  return s.str();
}

// The scan records formatting options as changes, so they are laid over default options first;
// only then can the result be compared with an Expected, which holds finished options.
std::string describe(const CommandLine& c) { return describe(c, with_changes({}, c.format)); }

// Overload resolution prefers this exact match to the CommandLine overload. Without it an Expected
// would still convert to its base, and its options would be silently left out of the comparison.
std::string describe(const Expected& e) { return describe(e, e.options); }

// Labels a failing row with its arguments. Each one is bracketed, so {"-j", ""} prints as "[-j] []
// " and the empty argument can still be seen.
std::string describe(const Args& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "] ";
  return out;
}

// Turns the outcome into text so that a mismatch reads "help" against "run" rather than as two
// numbers. The switch has no default, which lets a compiler that warns about unhandled enumerators
// point here when one is added.
const char* outcome_name(ScanOutcome o) {
  switch (o) {
    case ScanOutcome::run:
      return "run";
    case ScanOutcome::help:
      return "help";
    case ScanOutcome::version:
      return "version";
    case ScanOutcome::usage_error:
      return "usage_error";
  }
  // Reached only by a value outside the four enumerators.
  return "?";
}

// One accepted command line. The expect function touches only the fields the arguments should
// change; since the whole description is compared, the other printed fields are thereby required
// to keep their defaults.
struct RunCase {
  Args args;
  std::function<void(Expected&)> expect;  // applied to the default CommandLine
};

// Each row is scanned on its own and checked twice: the outcome must be run, then the description
// of the result must equal that of a default Expected after the row's edits. An unwanted side
// effect of an option therefore fails its row just as a missing effect does.
TEST(OptionsScan, RunsWithExpectedCommandLine) {
  // Some values worth tracing: "4x2" reads as 42 because the x is skipped, and "--help" after -i
  // is a value without digits, so 0. "--indent==5" leaves "=5" after the first nine characters,
  // which reads as 5. "-i -2 -i 3" passes because the sign is judged on the last indent only, and
  // likewise "bogus" is forgiven when a later --end-of-line or --color is good. A huge -j value is
  // capped at 65536.
  const std::vector<RunCase> cases = {
      // Plain names and "-" accumulate in order; an empty argument is a path.
      {{"a.xml"}, [](auto& c) { c.inputs = {"a.xml"}; }},
      {{"a.xml", "-c", "b.xml"},
       [](auto& c) {
         // A flag between two names neither ends the list of inputs nor takes the name after it as
         // a value.
         c.inputs = {"a.xml", "b.xml"};
         c.options.compress = true;
       }},
      {{"-c"}, [](auto& c) { c.options.compress = true; }},
      {{"-"}, [](auto& c) { c.inputs = {"-"}; }},
      {{"-", "a", "-"},
       [](auto& c) {
         // Repeated names are not merged: "-" stays in both places.
         c.inputs = {"-", "a", "-"};
       }},
      {{""}, [](auto& c) { c.inputs = {""}; }},
      // -i / --indent: the next argument verbatim, read leniently.
      {{"-i", "4"}, [](auto& c) { c.options.indent = 4; }},
      {{"--indent", "4"}, [](auto& c) { c.options.indent = 4; }},
      {{"-i", "0"}, [](auto& c) { c.options.indent = 0; }},
      {{"-i", "-0"}, [](auto& c) { c.options.indent = 0; }},
      {{"-i", "4x2"}, [](auto& c) { c.options.indent = 42; }},
      {{"-i", "--help"}, [](auto& c) { c.options.indent = 0; }},
      {{"-i", "-o"}, [](auto& c) { c.options.indent = 0; }},
      {{"-i", "-2", "-i", "3"}, [](auto& c) { c.options.indent = 3; }},
      // --indent=VALUE: the text after the first 9 characters.
      {{"--indent=4"}, [](auto& c) { c.options.indent = 4; }},
      {{"--indent="}, [](auto& c) { c.options.indent = 0; }},
      {{"--indent=x"}, [](auto& c) { c.options.indent = 0; }},
      {{"--indent==5"}, [](auto& c) { c.options.indent = 5; }},
      {{"--indent=-2", "--indent=0"}, [](auto& c) { c.options.indent = 0; }},
      {{"-i", "4", "--indent=7"}, [](auto& c) { c.options.indent = 7; }},
      {{"--indent=7", "-i", "4"}, [](auto& c) { c.options.indent = 4; }},
      // -I / --indent-char: the value whole and literal.
      {{"-I", "\t"}, [](auto& c) { c.options.indent_char = "\t"s; }},
      {{"-I", "\\t"}, [](auto& c) { c.options.indent_char = "\\t"s; }},
      {{"--indent-char", ""}, [](auto& c) { c.options.indent_char = ""s; }},
      {{"-I", "ab"}, [](auto& c) { c.options.indent_char = "ab"s; }},
      {{"-I", "-c"}, [](auto& c) { c.options.indent_char = "-c"s; }},
      {{"-I", "ab", "--indent-char", "cd"}, [](auto& c) { c.options.indent_char = "cd"s; }},
      // -o / --output / --outfile.
      {{"-o", "out.xml"}, [](auto& c) { c.output_path = "out.xml"; }},
      {{"--output", "out.xml"}, [](auto& c) { c.output_path = "out.xml"; }},
      {{"--outfile", "out.xml"}, [](auto& c) { c.output_path = "out.xml"; }},
      {{"-o", "-h"}, [](auto& c) { c.output_path = "-h"; }},
      {{"-o", "-"}, [](auto& c) { c.output_path = "-"; }},
      {{"-o", ""}, [](auto& c) { c.output_path = ""; }},
      {{"-o", "-i"}, [](auto& c) { c.output_path = "-i"; }},
      {{"-o", "a", "--outfile", "b"}, [](auto& c) { c.output_path = "b"; }},
      // -f / --infile: only the last one, appended after every other input.
      {{"-f", "x.xml", "a.xml"},
       [](auto& c) {
         // x.xml was typed first, yet comes last: the -f value is held back until the plain names
         // are collected.
         c.inputs = {"a.xml", "x.xml"};
       }},
      {{"-f", "x.xml", "-f", "y.xml"}, [](auto& c) { c.inputs = {"y.xml"}; }},
      {{"--infile", "x", "-", "b", "-"},
       [](auto& c) {
         // The value of --infile goes behind the three plain inputs, which keep their own order,
         // including both "-" entries.
         c.inputs = {"-", "b", "-", "x"};
       }},
      {{"-f", "-"}, [](auto& c) { c.inputs = {"-"}; }},
      {{"-f", "--help"}, [](auto& c) { c.inputs = {"--help"}; }},
      // -w / --overwrite.
      {{"-w"}, [](auto& c) { c.overwrite = true; }},
      {{"--overwrite", "a.xml"},
       [](auto& c) {
         c.overwrite = true;
         c.inputs = {"a.xml"};
       }},
      // -p / --preserve: the list is replaced as a whole.
      {{"-p", "pre code,,script"},
       [](auto& c) {
         // Both the space and the commas separate names, and the empty piece between the two
         // commas yields no name, which leaves three.
         c.options.preserve = {"pre", "code", "script"};
       }},
      {{"--preserve", "a", "-p", "b"}, [](auto& c) { c.options.preserve = {"b"}; }},
      {{"-p", "a,b", "-p", ""}, [](auto& c) { c.options.preserve = {}; }},
      {{"-p", "-c"}, [](auto& c) { c.options.preserve = {"-c"}; }},
      // --check, and -j / --jobs: decimal digits, the last one wins.
      {{"--check", "."},
       [](auto& c) {
         c.check = true;
         // The scan passes a directory on as typed; it does not expand it into files.
         c.inputs = {"."};
       }},
      {{"-j", "3"}, [](auto& c) { c.jobs = 3; }},
      {{"--jobs", "0", "-j", "1"}, [](auto& c) { c.jobs = 1; }},
      {{"-j", "99999999999999"}, [](auto& c) { c.jobs = 65536; }},
      // Line breaks and the byte-order mark: by name, as the next argument or
      // after "=", the last one counting.
      {{"--end-of-line", "lf"}, [](auto& c) { c.options.end_of_line = EndOfLine::lf; }},
      {{"--end-of-line=crlf"}, [](auto& c) { c.options.end_of_line = EndOfLine::crlf; }},
      {{"--end-of-line", "auto"}, [](auto& c) { c.options.end_of_line = EndOfLine::from_input; }},
      {{"--end-of-line", "bogus", "--end-of-line=lf"},
       [](auto& c) { c.options.end_of_line = EndOfLine::lf; }},
      {{"--end-of-line=auto", "--end-of-line", "crlf"},
       [](auto& c) { c.options.end_of_line = EndOfLine::crlf; }},
      {{"--byte-order-mark", "always"},
       [](auto& c) { c.options.byte_order_mark = ByteOrderMark::always; }},
      {{"--byte-order-mark=keep"},
       [](auto& c) { c.options.byte_order_mark = ByteOrderMark::keep; }},
      {{"--byte-order-mark", "keep", "--byte-order-mark=never"},
       [](auto& c) { c.options.byte_order_mark = ByteOrderMark::never; }},
      // --exclude: every value verbatim, in order, as the next argument or after "=".
      {{"--exclude", "*.svg", "--exclude=/docs/", "--exclude", "-w", "--exclude="},
       [](auto& c) {
         // The "-w" here is the value of the --exclude before it, so overwrite must stay false.
         // The empty text after the last "=" is kept as a fourth pattern rather than dropped.
         c.excludes = {"*.svg", "/docs/", "-w", ""};
       }},
      // --diff is --check that prints diffs; colors by name, the last one counting.
      {{"--diff", "a.xml"},
       [](auto& c) {
         // Giving --diff alone must set check as well, so both fields are expected although
         // --check was not typed.
         c.check = true;
         c.diff = true;
         c.inputs = {"a.xml"};
       }},
      {{"--check", "--diff"},
       [](auto& c) {
         // Naming --check explicitly adds nothing to what --diff sets; the two may be combined.
         c.check = true;
         c.diff = true;
       }},
      {{"--color", "always"}, [](auto& c) { c.color = ColorWhen::always; }},
      {{"--color=never"}, [](auto& c) { c.color = ColorWhen::never; }},
      {{"--color", "never", "--color=auto"}, [](auto& c) { c.color = ColorWhen::automatic; }},
      {{"--color", "bogus", "--color", "always"}, [](auto& c) { c.color = ColorWhen::always; }},
      // .editorconfig settings, and the name standard input stands for, verbatim.
      {{"--no-editorconfig"}, [](auto& c) { c.editorconfig = false; }},
      {{"--stdin-filepath", "sub/a.xsl"}, [](auto& c) { c.stdin_filepath = "sub/a.xsl"; }},
      {{"--stdin-filepath", "-c", "--stdin-filepath", ""}, [](auto& c) { c.stdin_filepath = ""; }},
      // A "--no-" form clears its flag; the last one given counts.
      {{"-s", "--no-selfclose"}, [](auto& c) { c.options.selfclose = false; }},
      {{"--no-selfclose", "--selfclose"}, [](auto& c) { c.options.selfclose = true; }},
      {{"-C", "--no-disable-correction", "-n", "--no-eof-newline", "--no-eof-newline"},
       [](auto&) {}},
      // Other flags never undo each other, and repeating one changes nothing.
      {{"-l", "-l", "-C", "-C"},
       [](auto& c) {
         // A second -l or -C must leave the field false; if the flags toggled, the pairs would
         // cancel out and both fields would be back at true.
         c.options.inline_formatting = false;
         c.options.correction = false;
       }},
      {{"-c", "-s", "-c"},
       [](auto& c) {
         // The repeated -c comes after -s and must not disturb it.
         c.options.compress = true;
         c.options.selfclose = true;
       }},
  };
  for (const auto& row : cases) {
    const ScanResult result = parse_command_line(row.args);
    // Built anew for each row, so that edits made by one row cannot leak into the next.
    Expected expected;
    row.expect(expected);
    // One side is made a std::string because EXPECT_EQ on two const char* would compare addresses,
    // not text. A failed EXPECT also lets the remaining rows run, where ASSERT would leave the
    // test.
    EXPECT_EQ(outcome_name(result.outcome), std::string("run"))
        << describe(row.args) << result.message;
    EXPECT_EQ(describe(result.command_line), describe(expected)) << describe(row.args);
  }
}

// The two spellings of one flag and the single edit both should make. A plain function pointer is
// enough for set, as the lambdas in the table capture nothing.
struct FlagCase {
  const char* short_form;
  const char* long_form;
  void (*set)(FormatOptions&);
};

// Runs each flag in its short and its long form and compares the full description, so a flag that
// also alters a neighboring field, or whose spellings differ in effect, fails. A new flag needs a
// row here to be covered.
TEST(OptionsScan, EachFlagSetsOnlyItsField) {
  const FlagCase flags[] = {
      {"-b", "--blanks", [](FormatOptions& o) { o.blanks = true; }},
      {"-c", "--compress", [](FormatOptions& o) { o.compress = true; }},
      {"-s", "--selfclose", [](FormatOptions& o) { o.selfclose = true; }},
      {"-S", "--selfclose-space", [](FormatOptions& o) { o.selfclose_space = true; }},
      {"-l", "--disable-inlineformatting", [](FormatOptions& o) { o.inline_formatting = false; }},
      {"-C", "--disable-correction", [](FormatOptions& o) { o.correction = false; }},
      {"-n", "--eof-newline", [](FormatOptions& o) { o.eof_newline = true; }},
      {"-a", "--preserve-attributes", [](FormatOptions& o) { o.preserve_attributes = true; }},
      {"-E", "--encode-attributes", [](FormatOptions& o) { o.encode_attributes = true; }},
  };
  for (const auto& flag : flags) {
    Expected expected;
    flag.set(expected.options);
    // The name after the flag shows that the flag takes no value: if it did, in.xml would be
    // missing from the inputs.
    expected.inputs = {"in.xml"};
    // Both spellings are held to the same Expected, which is why it is built outside this loop.
    for (const char* form : {flag.short_form, flag.long_form}) {
      const Args args = {form, "in.xml"};
      const ScanResult result = parse_command_line(args);
      EXPECT_EQ(outcome_name(result.outcome), std::string("run")) << form << " " << result.message;
      EXPECT_EQ(describe(result.command_line), describe(expected)) << form;
    }
  }
}

// One command line that must not lead to a run. The message matters only for usage_error; rows for
// help and version leave it empty and it is not compared.
struct StopCase {
  Args args;
  ScanOutcome outcome;
  std::string message;  // for usage_error
};

// The rows pin down which result wins when several are possible. Help, version, an unknown option
// and a missing value end the scan where they are met, while bad values and forbidden combinations
// are reported only once the arguments have been read to the end.
TEST(OptionsScan, StopsWithHelpVersionOrUsageError) {
  using enum ScanOutcome;
  // So "-i -2" is an invalid indent, but "-i -2 -h" is help and "-i -2 --bogus" an unknown option.
  // "2147483648" is refused because it wraps to the negative -2147483648, and the message quotes
  // the typed text, not that number. With --check and --diff both given, a clash with -o is blamed
  // on --diff; an invalid color is reported ahead of the clash with -w.
  const std::vector<StopCase> cases = {
      // Help and version act when reached; later arguments are not looked at.
      {{"-h"}, help, ""},
      {{"--help"}, help, ""},
      {{"-v"}, version, ""},
      {{"-V"}, version, ""},
      {{"--version"}, version, ""},
      {{"-h", "-v"}, help, ""},
      {{"-v", "-h"}, version, ""},
      {{"a.xml", "-h"}, help, ""},
      {{"-h", "--bogus"}, help, ""},
      {{"-h", "-o"}, help, ""},
      {{"-o", "x", "-V"}, version, ""},
      {{"--bogus", "-h"}, usage_error, "unknown option --bogus"},
      // Unknown options: whole-argument, case-sensitive, no bundling or name=value.
      {{"--bogus"}, usage_error, "unknown option --bogus"},
      {{"--"}, usage_error, "unknown option --"},
      {{"--Help"}, usage_error, "unknown option --Help"},
      {{"-H"}, usage_error, "unknown option -H"},
      {{"-i4"}, usage_error, "unknown option -i4"},
      {{"-cs"}, usage_error, "unknown option -cs"},
      {{"--indent5"}, usage_error, "unknown option --indent5"},
      {{"--indent-char=x"}, usage_error, "unknown option --indent-char=x"},
      {{"--output=out.xml"}, usage_error, "unknown option --output=out.xml"},
      {{"a.xml", "--bogus", "b.xml"}, usage_error, "unknown option --bogus"},
      {{"-x", "-o"}, usage_error, "unknown option -x"},
      // A value option as the last argument, named as typed.
      {{"-i"}, usage_error, "option -i requires a value"},
      {{"--indent"}, usage_error, "option --indent requires a value"},
      {{"-I"}, usage_error, "option -I requires a value"},
      {{"--indent-char"}, usage_error, "option --indent-char requires a value"},
      {{"-o"}, usage_error, "option -o requires a value"},
      {{"--output"}, usage_error, "option --output requires a value"},
      {{"--outfile"}, usage_error, "option --outfile requires a value"},
      {{"-f"}, usage_error, "option -f requires a value"},
      {{"--infile"}, usage_error, "option --infile requires a value"},
      {{"-p"}, usage_error, "option -p requires a value"},
      {{"--preserve"}, usage_error, "option --preserve requires a value"},
      {{"a.xml", "-c", "-o"}, usage_error, "option -o requires a value"},
      // A negative final indent is refused, quoting the last indent value as typed.
      {{"-i", "-2"}, usage_error, "invalid indent -2"},
      {{"--indent", "-2"}, usage_error, "invalid indent -2"},
      {{"--indent=-2"}, usage_error, "invalid indent -2"},
      {{"-i", "3", "-i", "-2"}, usage_error, "invalid indent -2"},
      {{"-i", "-5", "--indent=-6"}, usage_error, "invalid indent -6"},
      {{"-i", "-2x"}, usage_error, "invalid indent -2x"},
      {{"-i", "2147483648"}, usage_error, "invalid indent 2147483648"},
      {{"-i", "-2", "-h"}, help, ""},
      {{"--indent=-2", "-v"}, version, ""},
      {{"-i", "-2", "--bogus"}, usage_error, "unknown option --bogus"},
      {{"-i", "-2", "-o"}, usage_error, "option -o requires a value"},
      // --check writes nothing; a thread count is at least 1.
      {{"--check", "-w"}, usage_error, "--check cannot be combined with -w or -o"},
      {{"-o", "out.xml", "--check"}, usage_error, "--check cannot be combined with -w or -o"},
      {{"-j"}, usage_error, "option -j requires a value"},
      {{"--jobs"}, usage_error, "option --jobs requires a value"},
      {{"-j", "0"}, usage_error, "invalid jobs 0"},
      {{"-j", "2", "--jobs", "-1"}, usage_error, "invalid jobs -1"},
      {{"-j", "2x"}, usage_error, "invalid jobs 2x"},
      {{"-j", ""}, usage_error, "invalid jobs "},
      {{"--check", "--bogus"}, usage_error, "unknown option --bogus"},
      {{"-j", "0", "--help"}, help, ""},
      {{"--check=yes"}, usage_error, "unknown option --check=yes"},
      // A style or a byte-order mark is one of the names, exactly; the last
      // value is the one refused.
      {{"--end-of-line"}, usage_error, "option --end-of-line requires a value"},
      {{"--byte-order-mark"}, usage_error, "option --byte-order-mark requires a value"},
      {{"--exclude"}, usage_error, "option --exclude requires a value"},
      {{"--end-of-line", "cr"}, usage_error, "invalid end of line cr"},
      {{"--end-of-line", "LF"}, usage_error, "invalid end of line LF"},
      {{"--end-of-line", "-c"}, usage_error, "invalid end of line -c"},
      {{"--end-of-line="}, usage_error, "invalid end of line "},
      {{"--end-of-line", "lf", "--end-of-line=crlf "}, usage_error, "invalid end of line crlf "},
      {{"--byte-order-mark", "yes"}, usage_error, "invalid byte-order mark yes"},
      {{"--byte-order-mark=Keep"}, usage_error, "invalid byte-order mark Keep"},
      {{"--byte-order-mark=", "-h"}, help, ""},
      {{"--end-of-line", "x", "--bogus"}, usage_error, "unknown option --bogus"},
      {{"--end-of-lines=lf"}, usage_error, "unknown option --end-of-lines=lf"},
      // --diff writes nothing either; a color choice is one of the names.
      {{"--diff", "-w"}, usage_error, "--diff cannot be combined with -w or -o"},
      {{"--check", "-o", "out.xml", "--diff"},
       usage_error,
       "--diff cannot be combined with -w or -o"},
      {{"--diff=yes"}, usage_error, "unknown option --diff=yes"},
      {{"--color"}, usage_error, "option --color requires a value"},
      {{"--color", "yes"}, usage_error, "invalid color yes"},
      {{"--color="}, usage_error, "invalid color "},
      {{"--color", "Always", "--diff", "-w"}, usage_error, "invalid color Always"},
      {{"--colour", "always"}, usage_error, "unknown option --colour"},
      // Only the long forms of flags have a "--no-" form, and take no value.
      {{"--no-s"}, usage_error, "unknown option --no-s"},
      {{"--no-indent"}, usage_error, "unknown option --no-indent"},
      {{"--no-indent=2"}, usage_error, "unknown option --no-indent=2"},
      {{"--no-preserve"}, usage_error, "unknown option --no-preserve"},
      {{"--no-check"}, usage_error, "unknown option --no-check"},
      {{"--no-no-editorconfig"}, usage_error, "unknown option --no-no-editorconfig"},
      {{"--no-selfclose=yes"}, usage_error, "unknown option --no-selfclose=yes"},
      {{"--no-Selfclose"}, usage_error, "unknown option --no-Selfclose"},
      {{"--stdin-filepath"}, usage_error, "option --stdin-filepath requires a value"},
  };
  for (const auto& row : cases) {
    const ScanResult result = parse_command_line(row.args);
    // Both values go through outcome_name for a readable failure, and one is wrapped in
    // std::string so that the texts are compared, not the pointers.
    EXPECT_EQ(outcome_name(result.outcome), std::string(outcome_name(row.outcome)))
        << describe(row.args);
    // The using enum declaration at the top of the test makes the bare name usage_error visible
    // here. Other outcomes carry no message the table makes a statement about.
    if (row.outcome == usage_error) {
      // The match is exact, down to a trailing space in a quoted value such as "crlf ".
      EXPECT_EQ(result.message, row.message) << describe(row.args);
    }
  }
}

// The defaults with every flag set otherwise.
FormatOptions all_flags_set() {
  // Gives the tests a base on which clearing a flag has a visible effect. A new flag belongs here
  // as well: left at its default, its "--no-" form could do nothing and still match the
  // expectation.
  FormatOptions o;
  o.compress = o.selfclose = o.selfclose_space = o.blanks = o.eof_newline = true;
  o.preserve_attributes = o.encode_attributes = true;
  // These two are on by default and are switched off by the "disable" flags, so their non-default
  // value is false.
  o.inline_formatting = o.correction = false;
  return o;
}

// Over options set otherwise (by .editorconfig), each "--no-" form gives its
// flag the default back and leaves every other field as it was.
TEST(OptionsScan, EachNegationClearsOnlyItsFlag) {
  // Pairs each negated form with the edit it should make. For the two "disable" flags the negation
  // sets the field to true, since the flags themselves set it to false.
  const std::vector<std::pair<std::string, std::function<void(FormatOptions&)>>> cases = {
      {"--no-compress", [](FormatOptions& o) { o.compress = false; }},
      {"--no-selfclose", [](FormatOptions& o) { o.selfclose = false; }},
      {"--no-selfclose-space", [](FormatOptions& o) { o.selfclose_space = false; }},
      {"--no-disable-inlineformatting", [](FormatOptions& o) { o.inline_formatting = true; }},
      {"--no-disable-correction", [](FormatOptions& o) { o.correction = true; }},
      {"--no-blanks", [](FormatOptions& o) { o.blanks = false; }},
      {"--no-eof-newline", [](FormatOptions& o) { o.eof_newline = false; }},
      {"--no-preserve-attributes", [](FormatOptions& o) { o.preserve_attributes = false; }},
      {"--no-encode-attributes", [](FormatOptions& o) { o.encode_attributes = false; }},
  };
  // Collected from the program's own list of forms, so that the table above can be checked for
  // completeness rather than trusted to keep up.
  std::vector<std::string> negations;
  for (const std::string& form : option_forms()) {
    // The form --no-editorconfig is left out because it is an option in its own right: it clears
    // the editorconfig field of CommandLine and is not the negation of a formatting flag.
    if (form.starts_with("--no-") && form != "--no-editorconfig") negations.push_back(form);
  }
  // Together with the lookup at the end of the loop this ties the table to the option list: the
  // forms in the table are distinct, so equal counts and a successful lookup for each leave no
  // negation without a row. Adding a negatable flag fails here until its row is added.
  EXPECT_EQ(negations.size(), cases.size());
  FormatOptions base = all_flags_set();
  // Fields that are not flags get values of their own too, so a negation that reset the options as
  // a whole would show up as a changed indent, preserve list or line break.
  base.indent = 3;
  base.preserve = {"pre"};
  base.end_of_line = EndOfLine::crlf;
  for (const auto& [form, clear] : cases) {
    const Args args = {form};
    const ScanResult result = parse_command_line(args);
    // ASSERT rather than EXPECT: after a scan that did not run, comparing its changes would say
    // nothing useful.
    ASSERT_EQ(outcome_name(result.outcome), std::string("run")) << form << result.message;
    FormatOptions expected = base;
    clear(expected);
    // The changes are laid over base instead of the defaults, as a negation cannot be seen over
    // defaults. The empty CommandLine on both sides cancels out, leaving only the options to
    // differ.
    EXPECT_EQ(describe({}, with_changes(base, result.command_line.format)), describe({}, expected))
        << form;
    EXPECT_NE(std::find(negations.begin(), negations.end(), form), negations.end()) << form;
  }
}

// The command line's formatting options change only the fields they name, in
// the order given; the rest keeps what it had (from .editorconfig).
TEST(OptionsScan, ChangesOnlyWhatItNames) {
  // Starts with values unlike the defaults, so that a field the arguments do not name would give
  // itself away if it fell back to its default.
  FormatOptions base = all_flags_set();
  base.indent = 4;
  base.indent_char = "\t";
  base.preserve = {"xsl:text"};
  base.end_of_line = EndOfLine::crlf;
  base.byte_order_mark = ByteOrderMark::always;
  // Three options touch compress: the first clears it, -c sets it again and the last clears it, so
  // applying them out of order could end at true. The file name in the middle must not interrupt
  // the changes.
  const Args args = {"--no-compress", "-i", "1", "--byte-order-mark=never", "x.xml", "-c",
                     "--no-compress"};
  const ScanResult result = parse_command_line(args);
  ASSERT_EQ(outcome_name(result.outcome), std::string("run")) << result.message;
  // A copy of base with just the three named fields edited: compress goes from true to false,
  // indent from 4 to 1, and the byte-order mark from always to never.
  FormatOptions expected = base;
  expected.compress = false;
  expected.indent = 1;
  expected.byte_order_mark = ByteOrderMark::never;
  EXPECT_EQ(describe({}, with_changes(base, result.command_line.format)), describe({}, expected));
  // No formatting option: nothing changes.
  const Args none = {"-w", "-j", "2", "x.xml"};
  // The overwrite flag, the job count and the input name live in CommandLine itself, so the
  // recorded changes must leave base exactly as it was.
  EXPECT_EQ(describe({}, with_changes(base, parse_command_line(none).command_line.format)),
            describe({}, base));
}

// One accepted list of formatting options. Unlike RunCase it edits plain FormatOptions, since
// parse_format_options yields only changes and an error text, with no inputs or output settings.
struct FormatScanCase {
  Args args;
  std::function<void(FormatOptions&)> expect;  // applied to the defaults
};

// A pelmot_options value is scanned as the command line is: the same forms,
// values and checks.
TEST(FormatOptionsScan, TakesFormattingOptions) {
  // The first row has no arguments and must give neither an error nor a change. In the last, "-2"
  // followed by "2" is accepted because here too only the final indent has to be non-negative.
  const std::vector<FormatScanCase> cases = {
      {{}, [](FormatOptions&) {}},
      {{"--preserve", "xsl:text", "--selfclose"},
       [](FormatOptions& o) {
         o.preserve = {"xsl:text"};
         o.selfclose = true;
       }},
      {{"--indent=4", "--indent-char", "x", "--no-blanks", "--blanks"},
       [](FormatOptions& o) {
         o.indent = 4;
         o.indent_char = "x"s;
         // Later wins: --no-blanks clears the flag and the --blanks after it sets it again.
         o.blanks = true;
       }},
      {{"--end-of-line", "crlf", "--byte-order-mark=keep", "-C"},
       [](FormatOptions& o) {
         o.end_of_line = EndOfLine::crlf;
         o.byte_order_mark = ByteOrderMark::keep;
         o.correction = false;
       }},
      {{"--indent", "-2", "--indent", "2"}, [](FormatOptions& o) { o.indent = 2; }},
  };
  for (const auto& row : cases) {
    const FormatScan scan = parse_format_options(row.args);
    FormatOptions expected;
    row.expect(expected);
    // An empty error is how this scan reports success; there is no outcome to look at.
    EXPECT_EQ(scan.error, "") << describe(row.args);
    // Changes have no printed form of their own, so they are applied to the defaults and the
    // resulting options are compared.
    EXPECT_EQ(describe({}, with_changes({}, scan.changes)), describe({}, expected))
        << describe(row.args);
  }
}

// Anything but a formatting option is refused, named as typed, as are the
// usage errors of the command line.
TEST(FormatOptionsScan, RefusesAllElse) {
  // The kind of option is checked before its value: a bare "--outfile" is reported as not being a
  // formatting option, not as lacking a value. A plain name and "-" get a wording of their own, as
  // they are not options.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--overwrite"}, "--overwrite is not a formatting option"},
      {{"--selfclose", "-w"}, "-w is not a formatting option"},
      {{"--check"}, "--check is not a formatting option"},
      {{"--jobs", "2"}, "--jobs is not a formatting option"},
      {{"--output", "out.xml"}, "--output is not a formatting option"},
      {{"--outfile"}, "--outfile is not a formatting option"},
      {{"--infile", "a.xml"}, "--infile is not a formatting option"},
      {{"--help"}, "--help is not a formatting option"},
      {{"--version"}, "--version is not a formatting option"},
      {{"--no-editorconfig"}, "--no-editorconfig is not a formatting option"},
      {{"--stdin-filepath", "a.xml"}, "--stdin-filepath is not a formatting option"},
      {{"--selfclose", "a.xml"}, "a.xml is not an option"},
      {{"-"}, "- is not an option"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--indent"}, "option --indent requires a value"},
      {{"--indent=-2"}, "invalid indent -2"},
      {{"--end-of-line=cr"}, "invalid end of line cr"},
      {{"--byte-order-mark", "yes"}, "invalid byte-order mark yes"},
  };
  for (const auto& [args, error] : cases) {
    const FormatScan scan = parse_format_options(args);
    EXPECT_EQ(scan.error, error) << describe(args);
    // A refused list leaves nothing behind. In "--selfclose -w" the first option is fine by
    // itself, yet its change must not survive the error, so a caller cannot apply half of a list.
    EXPECT_TRUE(scan.changes.empty()) << describe(args);
  }
}

// Sorting puts equal strings next to each other, so adjacent_find returning the end means that no
// form is listed twice. A form shared by two options would be ambiguous to look up.
TEST(OptionsTable, NamesEachFormOnce) {
  std::vector<std::string> forms = option_forms();
  std::sort(forms.begin(), forms.end());
  EXPECT_EQ(std::adjacent_find(forms.begin(), forms.end()), forms.end());
}

// Descriptions start in column 33, after the option column or on a line of
// their own when it is wider; long forms line up with or without a short form.
TEST(OptionsHelp, LinesUpTheDescriptions) {
  const std::vector<std::string> lines = option_help_lines();
  // Returns the position rather than a bool, because the check of neighboring lines below needs
  // the index as well. The match is on the whole line, so the padding counts too.
  const auto find = [&](std::string_view line) {
    return std::find(lines.begin(), lines.end(), line);
  };
  for (std::string_view line : {
           "  -i, --indent <num>            Number of indent chars per level (default: 2)",
           "  -o, --output/--outfile <file> Write output to file",
           "  -l, --disable-inlineformatting",
           "                                Disable inline formatting",
           "      --check                   List files that would change, write nothing",
           "      --end-of-line <style>     Write every line break as lf, crlf or auto",
           "      --byte-order-mark <when>  UTF-8 byte-order mark: never, always or keep",
           "      --exclude <pattern>       Skip what it matches in directories",
           "      --diff                    Print what -w would change as a unified diff",
           "      --color <when>            Color the diff: auto, always or never",
       }) {
    EXPECT_NE(find(line), lines.end()) << line;
  }
  // Finding both lines is not enough, as they could stand apart; the description has to come
  // directly after the option it belongs to.
  EXPECT_EQ(find("                                Disable inline formatting") - lines.begin(),
            find("  -l, --disable-inlineformatting") - lines.begin() + 1);
  // The options that came later follow, the "--no-" forms of flags last.
  const std::vector<std::string> last(lines.end() - 8, lines.end());
  // Fixes the order and text of the last eight lines. An option added to the end of the help
  // shifts this window, so both the count of 8 and the list below need to change with it.
  EXPECT_EQ(join(last),
            join({
                "      --end-of-line <style>     Write every line break as lf, crlf or auto",
                "      --byte-order-mark <when>  UTF-8 byte-order mark: never, always or keep",
                "      --exclude <pattern>       Skip what it matches in directories",
                "      --diff                    Print what -w would change as a unified diff",
                "      --color <when>            Color the diff: auto, always or never",
                "      --no-editorconfig         Ignore .editorconfig files",
                "      --stdin-filepath <name>   Take stdin as the file name for settings and "
                "messages",
                "      --no-<flag>               Clear a flag set by .editorconfig",
            }));
  // -V and the forms with "=" are accepted, not listed.
  for (const std::string& line : lines) {
    // The search covers the description as well as the option column, so help text containing "-V"
    // or an equals sign anywhere fails too.
    EXPECT_EQ(line.find("-V"), std::string::npos) << line;
    EXPECT_EQ(line.find('='), std::string::npos) << line;
  }
}

TEST(OptionsElementList, SplitsAtCommaAndSpaceOnly) {
  // A tab or line break does not separate names, but is trimmed from the ends of a piece: "a\tb"
  // stays one name, while "\ta\n,\rb\r\n" splits at its comma into a and b. Pieces left empty are
  // dropped, so "\t" gives no names. Duplicates and letter case are kept, and a semicolon is an
  // ordinary character.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"pre code,,script", {"pre", "code", "script"}},
      {"", {}},
      {", ,  ,", {}},
      {"\t", {}},
      {" a , b ", {"a", "b"}},
      {"a\tb", {"a\tb"}},
      {"\ta\n,\rb\r\n", {"a", "b"}},
      {"a\t,b", {"a", "b"}},
      {"a,a", {"a", "a"}},
      {"x:pre,Pre", {"x:pre", "Pre"}},
      {"a;b", {"a;b"}},
  };
  for (const auto& [value, names] : cases)
    EXPECT_EQ(join(parse_element_list(value)), join(names)) << "[" << value << "]";
}

// Pins down three rules: a leading minus negates, characters other than ASCII digits are skipped,
// and the value wraps modulo 2^32 instead of failing. No input is rejected; text without digits
// gives 0.
TEST(ParseInt, LenientWithWrapAround) {
  constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  // In "--5" the first minus negates and the second is skipped, giving -5. 99999999999 less 23
  // times 4294967296 leaves 1215752191. For "-2147483649" the digits wrap to -2147483647, and
  // negating that gives the maximum. Signed overflow is undefined in C++, so the wrap has to come
  // from unsigned arithmetic or from reducing along the way; the last row, 2^64 + 1, does not even
  // fit in 64 bits.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"4", 4},
      {"-3", -3},
      {"+3", 3},
      {"4x2", 42},
      {"1 000", 1000},
      {"007", 7},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"-0", 0},
      {"--5", -5},
      {"5-", 5},
      {" -5", 5},  // the sign counts only as the first character
      {"1\xD9\xA3"
       "2",
       12},                             // non-ASCII digit U+0663 is skipped
      {"\xEF\xBC\x91\xEF\xBC\x92", 0},  // fullwidth digits are skipped
      {"2147483647", max},
      {"-2147483647", -max},
      {"2147483648", min},
      {"-2147483648", min},
      {"-2147483649", max},
      {"4294967295", -1},
      {"-4294967295", 1},
      {"4294967298", 2},
      {"99999999999", 1215752191},
      {"18446744073709551617", 1},
  };
  // The text is bracketed in the message so that the empty string and leading spaces can be
  // recognized.
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_int(text), value) << "[" << text << "]";
}

}  // namespace
}  // namespace pelmot
