// Character data: copied, dropped, kept as a blank line, or whitespace-corrected.
#include <algorithm>
#include <array>
#include <bit>

#include "text/block.hpp"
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

// A byte's part in whitespace correction: whether it is whitespace, and
// whether it is rewritten even as a run of its own (TAB, LF and CR are).
constexpr unsigned char whitespace_bit = 1, rewritten_bit = 2;
constexpr std::array<unsigned char, 256> correction_class = [] {
  std::array<unsigned char, 256> table{};
  table[' '] = whitespace_bit;
  for (char c : {'\t', '\n', '\r'})
    table[static_cast<unsigned char>(c)] = whitespace_bit | rewritten_bit;
  return table;
}();

unsigned class_of(char c) { return correction_class[static_cast<unsigned char>(c)]; }

// The first position in [from, end) that starts a run of whitespace other than
// a single space, or `end`. content[from] and content[end - 1] are not
// whitespace, so every run met starts in the range and ends before `end`.
std::size_t find_rewritten_run(std::string_view content, std::size_t from, std::size_t end) {
  const char* data = content.data();
  if (end >= Block::size) {
    // Bit i: the byte at + i is a TAB, LF or CR, or a space followed by whitespace.
    const auto rewritten = [&](std::size_t at) {
      const Block block = Block::load(data + at);
      const unsigned spaces = block.any_of<' '>();
      const unsigned other_bits = block.any_of<'\t', '\n', '\r'>();
      unsigned followed_by_whitespace = (spaces | other_bits) >> 1;
      // The last byte's follower is in the next block; before `end` only.
      if (at + Block::size < end)
        followed_by_whitespace |= (class_of(data[at + Block::size]) & whitespace_bit) << 15;
      return other_bits | (spaces & followed_by_whitespace);
    };
    for (; from + Block::size <= end; from += Block::size) {
      if (const unsigned mask = rewritten(from))
        return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
    if (from >= end) return end;
    // The last block overlaps the previous one; bytes before `from` are shifted out.
    const std::size_t last = end - Block::size;
    const unsigned mask = rewritten(last) >> (from - last);
    return mask != 0 ? from + static_cast<std::size_t>(std::countr_zero(mask)) : end;
  }
  for (; from < end; ++from) {
    const unsigned c = class_of(data[from]);
    if (c != 0 && ((c & rewritten_bit) != 0 || (class_of(data[from + 1]) & whitespace_bit) != 0))
      return from;
  }
  return end;
}

// Every run of whitespace becomes one space; a space next to the enclosing
// start tag (before) or end tag (after) is dropped. `start` is the first byte
// that is not whitespace; there is one. Stretches whose runs are already single
// spaces are copied whole. Returns true when the corrected text ends with a
// space, which is not written: the caller holds it.
bool correct_whitespace(ResultBuffer& out, std::string_view content, std::size_t start,
                        bool trim_leading, bool trim_trailing) {
  std::size_t end = content.size();
  while (is_xml_whitespace(content[end - 1])) --end;
  if (start != 0 && !trim_leading) out.push_back(' ');
  std::size_t copied = start;  // content[copied, k) is written as it stands
  for (std::size_t k = find_rewritten_run(content, start, end); k < end;
       k = find_rewritten_run(content, copied, end)) {
    // Up to the run, and one space for it: a space that is the whole run goes
    // with what comes before it.
    if (content[k] == ' ') {
      out.append(content.substr(copied, k + 1 - copied));
    } else {
      out.append(content.substr(copied, k - copied));
      out.push_back(' ');
    }
    copied = skip_whitespace(content, k + 1);
  }
  out.append(content.substr(copied, end - copied));
  return end != content.size() && !trim_trailing;
}

// The text after a line break at its start, if any: the line feed written
// after a declaration stands for it.
std::string_view without_leading_line_break(std::string_view content) {
  if (content.starts_with("\r\n")) return content.substr(2);
  if (content.starts_with('\n') || content.starts_with('\r')) return content.substr(1);
  return content;
}

}  // namespace

std::uint32_t format_text(ResultBuffer& out, std::string_view content, const TokenLayout& layout,
                          const FormatPlan& plan, bool after_start_tag, bool after_declaration,
                          bool before_end_tag, std::size_t& held) {
  if (layout.mode == PreserveMode::inside || layout.in_cdata) {
    append_copied(out, after_declaration ? without_leading_line_break(content) : content, plan);
    return 0;
  }
  const std::size_t start = skip_whitespace(content, 0);
  if (start == content.size()) {
    // One line break keeps its neighbours on two lines, two or more keep a blank line.
    if (plan.keeps_blank_lines) {
      return static_cast<std::uint32_t>(std::min<std::size_t>(count_line_breaks(content), 2));
    }
  } else if (!plan.corrects_whitespace) {
    if (after_declaration) content = without_leading_line_break(content);
    std::size_t end = content.size();
    while (is_xml_whitespace(content[end - 1])) --end;
    append_copied(out, content.substr(0, end), plan);
    held = content.size() - end;
  } else if (correct_whitespace(out, content, start, after_start_tag || after_declaration,
                                before_end_tag)) {
    held = 1;
  }
  return 0;
}

}  // namespace pelmot
