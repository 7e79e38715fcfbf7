// Character data: copied, dropped, kept as a blank line, or whitespace-corrected.
#include "writing.hpp"
#include "xml_chars.hpp"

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
// start tag (before) or end tag (after) is dropped.
void correct_whitespace(std::string& out, std::string_view content, bool trim_leading,
                        bool trim_trailing) {
  std::size_t k = 0;
  const std::size_t n = content.size();
  bool first_run = true;
  while (k < n) {
    const std::size_t space_start = k;
    while (k < n && is_xml_whitespace(content[k])) ++k;
    const bool had_space = k > space_start;
    if (k == n) {
      if (had_space && !trim_trailing) out.push_back(' ');
      break;
    }
    if (had_space && !(first_run && trim_leading)) out.push_back(' ');
    const std::size_t word_start = k;
    while (k < n && !is_xml_whitespace(content[k])) ++k;
    out.append(content.substr(word_start, k - word_start));
    first_run = false;
  }
}

}  // namespace

void format_text(std::string& out, std::string_view content, const TokenLayout& layout,
                 const FormatOptions& options, bool after_start_tag, bool before_end_tag) {
  if (layout.mode == PreserveMode::inside || layout.in_cdata) {
    out.append(content);
    return;
  }
  if (is_empty_str(content)) {
    // A blank line in the source stays one blank line.
    if (options.blanks && !options.compress && count_line_breaks(content) >= 2) out.push_back('\n');
    return;
  }
  if (!options.correction) {
    out.append(content);
    return;
  }
  correct_whitespace(out, content, after_start_tag, before_end_tag);
}

}  // namespace pelmot
