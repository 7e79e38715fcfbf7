// The option scan on argument lists cut from the input at NUL bytes, taken as
// the bytes they are, as the command's main takes them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "options.hpp"
#include "pelmot/format.hpp"
#include "pelmot/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmot;
  using namespace pelmot::fuzz;
  const ExactCopy input(as_view(data, size));
  std::vector<std::string> args;
  std::string_view rest = input.view();
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }

  const ScanResult scan = parse_command_line(args);
  switch (scan.outcome) {
    case ScanOutcome::usage_error:
      PELMOT_FUZZ_CHECK(!scan.message.empty());
      break;
    case ScanOutcome::run: {
      // The options the scan yields give a well-formed result on a small document.
      FormatOptions options = with_changes({}, scan.command_line.format);
      PELMOT_FUZZ_CHECK(options.indent >= 0);
      options.indent = std::min(options.indent, 16);
      const std::string output = format("<a x='1'><b>t</b><pre> u </pre></a>", options);
      PELMOT_FUZZ_CHECK(is_valid_utf8(output));
      break;
    }
    case ScanOutcome::help:
    case ScanOutcome::version:
      break;
  }
  // The same arguments as a pelmot_options value: refused, or options as good.
  const FormatScan format_scan = parse_format_options(args);
  if (format_scan.error.empty()) {
    PELMOT_FUZZ_CHECK(with_changes({}, format_scan.changes).indent >= 0);
  } else {
    PELMOT_FUZZ_CHECK(format_scan.changes.empty());
  }
  return 0;
}
