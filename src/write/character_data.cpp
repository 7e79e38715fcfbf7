// Character data: copied, dropped, kept as a blank line, or whitespace-corrected.
#include <algorithm>

#include "text/scan.hpp"
#include "text/xml_chars.hpp"
#include "write/writing.hpp"

namespace pelmot {
namespace {

// Line breaks as XML counts them: LF, CR LF and a lone CR are one each.
std::size_t count_line_breaks(std::string_view s) {
  std::size_t breaks = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\n' || (s[k] == '\r' && (k + 1 == s.size() || s[k + 1] != '\n'))) ++breaks;
  }
  return breaks;
}

// Every run of whitespace becomes one space; a space next to the enclosing
// start tag (before) or end tag (after) is dropped. Stretches whose runs are
// already single spaces are copied whole.
void correct_whitespace(ResultBuffer& out, std::string_view content, bool trim_leading,
                        bool trim_trailing) {
  const std::size_t n = content.size();
  std::size_t copied = 0;  // content[copied, k) is written as it stands
  for (std::size_t k = find_whitespace_or<>(content, 0); k < n;) {
    const std::size_t run_end = skip_whitespace(content, k + 1);
    const bool leading = k == 0;
    const bool trailing = run_end == n;
    if (leading || trailing || run_end != k + 1 || content[k] != ' ') {
      out.append(content.substr(copied, k - copied));
      const bool dropped = trailing ? trim_trailing : leading && trim_leading;
      if (!dropped) out.push_back(' ');
      copied = run_end;
    }
    k = find_whitespace_or<>(content, run_end);
  }
  out.append(content.substr(copied));
}

}  // namespace

std::uint32_t format_text(ResultBuffer& out, std::string_view content, const TokenLayout& layout,
                          const FormatPlan& plan, bool after_start_tag, bool before_end_tag) {
  if (layout.mode == PreserveMode::inside || layout.in_cdata) {
    out.append(content);
  } else if (is_empty_str(content)) {
    // One line break keeps its neighbours on two lines, two or more keep a blank line.
    if (plan.keeps_blank_lines) {
      return static_cast<std::uint32_t>(std::min<std::size_t>(count_line_breaks(content), 2));
    }
  } else if (!plan.corrects_whitespace) {
    out.append(content);
  } else {
    correct_whitespace(out, content, after_start_tag, before_end_tag);
  }
  return 0;
}

}  // namespace pelmot
