// Unified diffs: dtl finds the fewest changed lines, this file bounds its work
// and lays the result out in hunks.
#include "diff.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <dtl/dtl.hpp>
#include <span>
#include <unordered_map>
#include <vector>

namespace pelmot {
namespace {

constexpr std::size_t context_lines = 3;

using Lines = std::vector<std::string_view>;
using LineSpan = std::span<const std::string_view>;

// What becomes of each line, in the order of the diff: a line of both
// sides, one only of the old side, one only of the new.
enum class Edit : std::uint8_t { keep, remove, add };
using Edits = std::vector<Edit>;

// Each line with its LF; the last one may have none.
Lines split_lines(std::string_view bytes) {
  Lines lines;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find('\n'), bytes.size() - 1) + 1;
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end);
  }
  return lines;
}

// dtl compares lines by number: equal lines have equal numbers.
using LineNumber = std::size_t;

struct NumberedLines {
  std::vector<LineNumber> old_numbers;
  std::vector<LineNumber> new_numbers;
  // How many lines could be common at most: for each distinct line, the
  // fewer of its occurrences on the two sides.
  std::size_t matchable = 0;
};

NumberedLines number_lines(LineSpan old_lines, LineSpan new_lines) {
  std::unordered_map<std::string_view, LineNumber> numbers;
  numbers.reserve(old_lines.size() + new_lines.size());
  std::vector<std::size_t> old_counts;
  std::vector<std::size_t> new_counts;
  const auto number = [&](LineSpan lines, std::vector<std::size_t>& counts) {
    std::vector<LineNumber> numbered;
    numbered.reserve(lines.size());
    for (std::string_view line : lines) {
      const LineNumber n = numbers.try_emplace(line, numbers.size()).first->second;
      if (n == old_counts.size()) {
        old_counts.push_back(0);
        new_counts.push_back(0);
      }
      ++counts[n];
      numbered.push_back(n);
    }
    return numbered;
  };
  NumberedLines numbered;
  numbered.old_numbers = number(old_lines, old_counts);
  numbered.new_numbers = number(new_lines, new_counts);
  for (std::size_t n = 0; n < old_counts.size(); ++n) {
    numbered.matchable += std::min(old_counts[n], new_counts[n]);
  }
  return numbered;
}

// dtl's search (Wu, Manber and Myers' O(NP)) runs in rounds p = 0, 1, ...,
// up to the number of lines the shorter side loses, each round taking one
// step on each of `length_difference + 2p + 1` diagonals. Once a round ends
// past dtl::MAX_CORDINATES_SIZE steps it stops, and with onUnserious it then
// replaces what is left in one block. The rounds before the last take
// lost * (lost + length_difference) steps, so this tells whether it stops.
bool passes_step_bound(std::size_t lost, std::size_t length_difference) {
  return std::uint64_t{lost} * (std::uint64_t{lost} + length_difference) >=
         dtl::MAX_CORDINATES_SIZE;
}

// Line equality for dtl that counts the comparisons and, once they are
// used up, finds every pair different, so that the search ends soon.
struct BoundedEquality {
  std::uint64_t* comparisons_left;
  bool impl(LineNumber a, LineNumber b) const {
    if (*comparisons_left == 0) return false;
    --*comparisons_left;
    return a == b;
  }
};

// Collects the edit script of a dtl::Diff (see storeSES).
template <typename SesElement, typename Store>
struct EditCollector {
  explicit EditCollector(Store& store) : edits(&store) {}
  void operator()(const SesElement& element) const {
    switch (element.second.type) {
      case dtl::SES_DELETE:
        edits->push_back(Edit::remove);
        break;
      case dtl::SES_ADD:
        edits->push_back(Edit::add);
        break;
      default:
        edits->push_back(Edit::keep);
        break;
    }
  }
  Store* edits;
};

// Appends the fewest edits from `old_lines` to `new_lines`, both not empty;
// false, with nothing appended, when finding them costs too much.
bool append_fewest_edits(LineSpan old_lines, LineSpan new_lines, Edits& edits) {
  const std::size_t shorter = std::min(old_lines.size(), new_lines.size());
  const std::size_t length_difference = std::max(old_lines.size(), new_lines.size()) - shorter;
  const NumberedLines numbered = number_lines(old_lines, new_lines);
  // At least this many are lost: when even that is too costly, the search
  // need not start.
  if (passes_step_bound(shorter - numbered.matchable, length_difference)) return false;
  std::uint64_t comparisons_left =
      8 * (std::uint64_t{dtl::MAX_CORDINATES_SIZE} + old_lines.size() + new_lines.size());
  dtl::Diff<LineNumber, std::vector<LineNumber>, BoundedEquality> diff(
      numbered.old_numbers, numbered.new_numbers, BoundedEquality{&comparisons_left});
  diff.onUnserious();
  diff.compose();
  if (comparisons_left == 0) return false;
  Edits found;
  diff.storeSES<Edits, EditCollector>(found);
  const auto kept = static_cast<std::size_t>(std::count(found.begin(), found.end(), Edit::keep));
  if (passes_step_bound(shorter - kept, length_difference)) return false;
  edits.insert(edits.end(), found.begin(), found.end());
  return true;
}

// The edits from `old_lines` to `new_lines`: the lines they have in common
// at the start and at the end are kept, those between are dtl's fewest edits
// or else all removed and all added.
Edits line_edits(const Lines& old_lines, const Lines& new_lines) {
  const std::size_t shorter = std::min(old_lines.size(), new_lines.size());
  std::size_t head = 0;
  while (head < shorter && old_lines[head] == new_lines[head]) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }
  const LineSpan old_middle = LineSpan(old_lines).subspan(head, old_lines.size() - head - tail);
  const LineSpan new_middle = LineSpan(new_lines).subspan(head, new_lines.size() - head - tail);
  Edits edits(head, Edit::keep);
  if (old_middle.empty() || new_middle.empty() ||
      !append_fewest_edits(old_middle, new_middle, edits)) {
    edits.insert(edits.end(), old_middle.size(), Edit::remove);
    edits.insert(edits.end(), new_middle.size(), Edit::add);
  }
  edits.insert(edits.end(), tail, Edit::keep);
  return edits;
}

struct Palette {
  std::string_view header;
  std::string_view range;
  std::string_view removed;
  std::string_view added;
  std::string_view reset;
};

constexpr Palette no_colors{};
constexpr Palette ansi_colors{"\x1b[1m", "\x1b[36m", "\x1b[31m", "\x1b[32m", "\x1b[m"};

// Appends one line of the diff: `mark`, then `line` in `color`.
void append_line(std::string& out, const Palette& palette, std::string_view color, char mark,
                 std::string_view line) {
  const bool has_line_feed = line.ends_with('\n');
  if (has_line_feed) line.remove_suffix(1);
  out += color;
  out += mark;
  out += line;
  if (!color.empty()) out += palette.reset;
  out += '\n';
  if (!has_line_feed) out += "\\ No newline at end of file\n";
}

// "FIRST,COUNT" of a hunk's range, `first` counted from 0: a range of one
// line is its number alone, an empty one is the number of the line before.
std::string hunk_range(std::size_t first, std::size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

struct Sides {
  const Lines& old_lines;
  const Lines& new_lines;
};

// Appends the hunk of `edits[start, end)`, which begins at line `old_at` of
// the old side and `new_at` of the new. Of each run of changed lines, the
// removed ones come first.
void append_hunk(std::string& out, const Palette& palette, const Sides& sides, const Edits& edits,
                 std::size_t start, std::size_t end, std::size_t old_at, std::size_t new_at) {
  const auto counted = [&](Edit edit) {
    return static_cast<std::size_t>(std::count(edits.begin() + static_cast<std::ptrdiff_t>(start),
                                               edits.begin() + static_cast<std::ptrdiff_t>(end),
                                               edit));
  };
  const std::size_t kept = counted(Edit::keep);
  out += palette.range;
  out += "@@ -" + hunk_range(old_at, kept + counted(Edit::remove)) + " +" +
         hunk_range(new_at, kept + counted(Edit::add)) + " @@";
  if (!palette.range.empty()) out += palette.reset;
  out += '\n';
  std::size_t i = start;
  while (i < end) {
    if (edits[i] == Edit::keep) {
      append_line(out, palette, {}, ' ', sides.old_lines[old_at]);
      ++old_at;
      ++new_at;
      ++i;
      continue;
    }
    std::size_t removed = 0;
    std::size_t added = 0;
    for (; i < end && edits[i] != Edit::keep; ++i) ++(edits[i] == Edit::remove ? removed : added);
    for (; removed > 0; --removed) {
      append_line(out, palette, palette.removed, '-', sides.old_lines[old_at++]);
    }
    for (; added > 0; --added) {
      append_line(out, palette, palette.added, '+', sides.new_lines[new_at++]);
    }
  }
}

// Appends the hunks: each run of changes with the lines of context around it.
void append_hunks(std::string& out, const Palette& palette, const Sides& sides,
                  const Edits& edits) {
  const std::size_t n = edits.size();
  std::size_t i = 0;  // where the last hunk ended, at old line old_at and new line new_at
  std::size_t old_at = 0;
  std::size_t new_at = 0;
  for (;;) {
    const std::size_t first = static_cast<std::size_t>(
        std::find_if(edits.begin() + static_cast<std::ptrdiff_t>(i), edits.end(),
                     [](Edit edit) { return edit != Edit::keep; }) -
        edits.begin());
    if (first == n) return;
    // The lines before `first` are kept.
    const std::size_t start = first - std::min(context_lines, first - i);
    old_at += start - i;
    new_at += start - i;
    // Changes with no more than twice the context between them share a hunk.
    std::size_t last = first;  // the last change of the hunk
    for (std::size_t j = first; j < n && j - last <= 2 * context_lines + 1; ++j) {
      if (edits[j] != Edit::keep) last = j;
    }
    const std::size_t end = std::min(n, last + 1 + context_lines);
    append_hunk(out, palette, sides, edits, start, end, old_at, new_at);
    for (std::size_t j = start; j < end; ++j) {
      old_at += edits[j] != Edit::add ? 1 : 0;
      new_at += edits[j] != Edit::remove ? 1 : 0;
    }
    i = end;
  }
}

// `name` as the headers show it (see append_unified_diff).
std::string header_name(std::string_view name) {
  const auto needs_escape = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '"' || c == '\\';
  };
  if (std::none_of(name.begin(), name.end(), needs_escape)) {
    return std::string(name) + (name.find(' ') == std::string_view::npos ? "" : "\t");
  }
  std::string quoted = "\"";
  for (char c : name) {
    if (!needs_escape(c)) {
      quoted += c;
    } else if (c == '\t' || c == '\n') {
      quoted += c == '\t' ? "\\t" : "\\n";
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      quoted += '\\';
      for (int shift : {6, 3, 0}) quoted += static_cast<char>('0' + ((byte >> shift) & 7));
    }
  }
  return quoted + "\"";
}

}  // namespace

void append_unified_diff(std::string& out, std::string_view name, std::string_view old_bytes,
                         std::string_view new_bytes, bool color) {
  if (old_bytes == new_bytes) return;
  const Palette& palette = color ? ansi_colors : no_colors;
  const Lines old_lines = split_lines(old_bytes);
  const Lines new_lines = split_lines(new_bytes);
  const Edits edits = line_edits(old_lines, new_lines);
  const std::string shown = header_name(name);
  for (std::string_view mark : {"--- ", "+++ "}) {
    out += palette.header;
    out += mark;
    out += shown;
    out += palette.reset;
    out += '\n';
  }
  append_hunks(out, palette, Sides{old_lines, new_lines}, edits);
}

bool color_wanted(ColorWhen when) {
  if (when != ColorWhen::automatic) return when == ColorWhen::always;
  const char* no_color = std::getenv("NO_COLOR");
  return (no_color == nullptr || *no_color == '\0') && ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace pelmot
