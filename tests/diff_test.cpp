// Unified diffs: the hunks and their lines, the bound on the search, colors
// and names.
#include "diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pelmot {
namespace {

std::string diff_of(std::string_view old_bytes, std::string_view new_bytes,
                    std::string_view name = "n", bool color = false) {
  std::string out;
  append_unified_diff(out, name, old_bytes, new_bytes, color);
  return out;
}

std::vector<std::string> split_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find('\n'), bytes.size() - 1) + 1;
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end);
  }
  return lines;
}

// Applies `diff` to `old_bytes` as patch does without fuzz: every context and
// removed line must stand where its hunk's range says, and the ranges must
// count the hunk's lines. Nothing when the diff does not apply.
std::optional<std::string> patched(std::string_view old_bytes, std::string_view diff) {
  if (diff.empty()) return std::string(old_bytes);
  const std::vector<std::string> old_lines = split_lines(old_bytes);
  std::vector<std::string> lines = split_lines(diff);
  if (lines.size() < 2 || lines[0] != "--- n\n" || lines[1] != "+++ n\n") return std::nullopt;
  // "\ No newline at end of file" takes the line feed off the line before.
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (lines[i] == "\\ No newline at end of file\n") lines[i - 1].pop_back();
  }
  std::string result;
  std::size_t old_at = 0;
  std::size_t i = 2;
  while (i < lines.size()) {
    long first_old = 0, count_old = 1, first_new = 0, count_new = 1;
    const std::string& header = lines[i++];
    if (std::sscanf(header.c_str(), "@@ -%ld,%ld +", &first_old, &count_old) < 1) {
      return std::nullopt;
    }
    const char* plus = std::strchr(header.c_str(), '+');
    if (plus == nullptr || std::sscanf(plus, "+%ld,%ld @@", &first_new, &count_new) < 1) {
      return std::nullopt;
    }
    // An empty range names the line before it.
    const auto start = static_cast<std::size_t>(count_old == 0 ? first_old : first_old - 1);
    if (start < old_at || start > old_lines.size()) return std::nullopt;
    for (; old_at < start; ++old_at) result += old_lines[old_at];
    long seen_old = 0, seen_new = 0;
    for (; i < lines.size() && !lines[i].starts_with("@@"); ++i) {
      const std::string& line = lines[i];
      if (line.starts_with('\\')) continue;
      const std::string text = line.substr(1);
      if (line[0] == ' ' || line[0] == '-') {
        if (old_at == old_lines.size() || old_lines[old_at] != text) return std::nullopt;
        ++old_at;
        ++seen_old;
      }
      if (line[0] == ' ' || line[0] == '+') {
        result += text;
        ++seen_new;
      }
      if (line[0] != ' ' && line[0] != '-' && line[0] != '+') return std::nullopt;
    }
    if (seen_old != count_old || seen_new != count_new) return std::nullopt;
  }
  for (; old_at < old_lines.size(); ++old_at) result += old_lines[old_at];
  return result;
}

std::size_t longest_common_subsequence(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> length(a.size() + 1,
                                               std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      length[i][j] = a[i - 1] == b[j - 1] ? length[i - 1][j - 1] + 1
                                          : std::max(length[i - 1][j], length[i][j - 1]);
    }
  }
  return length[a.size()][b.size()];
}

std::size_t count_lines_starting(std::string_view diff, char mark) {
  std::size_t count = 0;
  for (const std::string& line : split_lines(diff)) count += line.starts_with(mark) ? 1 : 0;
  return count;
}

struct DiffCase {
  const char* what;
  std::string old_bytes;
  std::string new_bytes;
  std::string hunks;  // the diff after its two header lines
};

TEST(UnifiedDiff, HunksAndLines) {
  const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8\n";
  const std::vector<DiffCase> cases = {
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"both empty", "", "", ""},
      {"insertion, three lines of context", eight, "1\n2\n3\n4\nx\n5\n6\n7\n8\n",
       "@@ -2,6 +2,7 @@\n 2\n 3\n 4\n+x\n 5\n 6\n 7\n"},
      {"deletion at the start", "a\nb\nc\nd\ne\n", "b\nc\nd\ne\n",
       "@@ -1,4 +1,3 @@\n-a\n b\n c\n d\n"},
      {"removed lines before added ones", "1\na\nb\n2\n", "1\nA\nB\n2\n",
       "@@ -1,4 +1,4 @@\n 1\n-a\n-b\n+A\n+B\n 2\n"},
      {"changes six lines apart share a hunk", "x\n1\n2\n3\n4\n5\n6\ny\n",
       "X\n1\n2\n3\n4\n5\n6\nY\n", "@@ -1,8 +1,8 @@\n-x\n+X\n 1\n 2\n 3\n 4\n 5\n 6\n-y\n+Y\n"},
      {"changes seven lines apart do not", "x\n1\n2\n3\n4\n5\n6\n7\ny\n",
       "X\n1\n2\n3\n4\n5\n6\n7\nY\n",
       "@@ -1,4 +1,4 @@\n-x\n+X\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-y\n+Y\n"},
      {"old side without a final line feed", "a\nb", "a\nb\n",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"new side without a final line feed", "a\nb\n", "a\nb",
       "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
      {"neither, the last line common", "a\nb\nc", "A\nb\nc",
       "@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n\\ No newline at end of file\n"},
      {"CR LF lines keep their CR", "<r>\r\n<a/></r>\r\n", "<r>\r\n  <a></a>\r\n</r>\r\n",
       "@@ -1,2 +1,3 @@\n <r>\r\n-<a/></r>\r\n+  <a></a>\r\n+</r>\r\n"},
      {"a lone CR does not end a line", "a\rb\n", "a\rc\n", "@@ -1 +1 @@\n-a\rb\n+a\rc\n"},
      {"empty old side", "", "a\nb", "@@ -0,0 +1,2 @@\n+a\n+b\n\\ No newline at end of file\n"},
      {"empty new side", "a\n", "", "@@ -1 +0,0 @@\n-a\n"},
      {"a line feed added to an empty line", "\n", "\n\n", "@@ -1 +1,2 @@\n \n+\n"},
  };
  for (const DiffCase& row : cases) {
    const std::string expected = row.hunks.empty() ? "" : "--- n\n+++ n\n" + row.hunks;
    const std::string diff = diff_of(row.old_bytes, row.new_bytes);
    EXPECT_EQ(diff, expected) << row.what;
    EXPECT_EQ(patched(row.old_bytes, diff), row.new_bytes) << row.what;
  }
}

// Random lines from a few, so that there are many ways to match them: the
// diff applies and changes no more lines than it must.
TEST(UnifiedDiff, AppliesAndIsShortest) {
  std::mt19937 random(20261216);
  const std::vector<std::string> pieces = {"a\n", "b\n", "c\r\n", "\n", "  <d/>\n", "a"};
  const auto document = [&] {
    std::string bytes;
    const std::size_t lines = random() % 40;
    for (std::size_t i = 0; i < lines; ++i) bytes += pieces[random() % (pieces.size() - 1)];
    if (random() % 3 == 0) bytes += pieces.back();
    return bytes;
  };
  for (int round = 0; round < 500; ++round) {
    const std::string old_bytes = document();
    const std::string new_bytes = document();
    const std::string diff = diff_of(old_bytes, new_bytes);
    ASSERT_EQ(patched(old_bytes, diff), new_bytes) << old_bytes << "\n=>\n" << new_bytes;
    const std::size_t common =
        longest_common_subsequence(split_lines(old_bytes), split_lines(new_bytes));
    EXPECT_EQ(count_lines_starting(diff, '-') - (diff.empty() ? 0 : 1),
              split_lines(old_bytes).size() - common)
        << old_bytes << "\n=>\n"
        << new_bytes;
  }
}

// Lines "PREFIX0" to "PREFIX<count-1>".
std::string numbered_lines(std::string_view prefix, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += std::string(prefix) + std::to_string(i) + "\n";
  return bytes;
}

// Past the bound, the lines between the common first and last ones are all
// removed and all added in one hunk; it still applies.
TEST(UnifiedDiff, OneHunkBeyondTheSearchBound) {
  const auto interleaved = [](std::size_t pairs, std::string_view changed) {
    std::string bytes = "first\n";
    for (std::size_t i = 0; i < pairs; ++i) {
      bytes += "kept" + std::to_string(i) + "\n" + std::string(changed) + std::to_string(i) + "\n";
    }
    return bytes + "last\n";
  };
  std::string reversed;
  for (std::size_t i = 2000; i-- > 0;) reversed += "line" + std::to_string(i) + "\n";
  // Three lines over and over, with every 400th line changed on either side,
  // at different places: the search runs far along many diagonals.
  const auto periodic = [](std::size_t first_changed, std::string_view changed) {
    std::string bytes;
    for (std::size_t i = 0; i < 300000; ++i) {
      bytes += i % 400 == first_changed ? std::string(changed) + std::to_string(i)
                                        : std::to_string(i % 3);
      bytes += '\n';
    }
    return bytes;
  };
  struct BoundCase {
    const char* what;
    std::string old_bytes;
    std::string new_bytes;
    bool within;  // the fewest changes are found
  };
  const std::vector<BoundCase> cases = {
      {"every other line changed, a thousand times", interleaved(1000, "old"),
       interleaved(1000, "new"), true},
      {"every other line changed, two thousand times", interleaved(2000, "old"),
       interleaved(2000, "new"), false},
      // The search would only find out on the way: the lines of the first part
      // that it had kept are not kept either.
      {"changes it can afford, then the same lines in reverse order",
       interleaved(500, "old") + numbered_lines("line", 2000), interleaved(500, "new") + reversed,
       false},
      {"a short period, which makes for many comparisons", periodic(0, "old"), periodic(200, "new"),
       false},
  };
  for (const BoundCase& row : cases) {
    const std::string diff = diff_of(row.old_bytes, row.new_bytes);
    EXPECT_EQ(patched(row.old_bytes, diff), row.new_bytes) << row.what;
    EXPECT_EQ(count_lines_starting(diff, '@'), 1u) << row.what;
    // Beyond the bound only the context around the one hunk is kept.
    const std::size_t kept = count_lines_starting(diff, ' ');
    EXPECT_EQ(kept <= 6, !row.within) << row.what << ": " << kept << " lines kept";
  }
}

TEST(UnifiedDiff, Colors) {
  EXPECT_EQ(diff_of("a\nb\nc", "a\nB\nc", "n", true),
            "\x1b[1m--- n\x1b[m\n\x1b[1m+++ n\x1b[m\n\x1b[36m@@ -1,3 +1,3 @@\x1b[m\n a\n"
            "\x1b[31m-b\x1b[m\n\x1b[32m+B\x1b[m\n c\n\\ No newline at end of file\n");
  EXPECT_EQ(diff_of("a\n", "a\n", "n", true), "");
}

TEST(UnifiedDiff, NamesThatPatchReadsWhole) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dir/a.xml", "dir/a.xml"},
      {"-", "-"},
      {"my file.xml", "my file.xml\t"},
      {"caf\xc3\xa9.xml", "caf\xc3\xa9.xml"},
      {"tab\there.xml", "\"tab\\there.xml\""},
      {"q\"b\\\x01 x.xml", "\"q\\\"b\\\\\\001 x.xml\""},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(split_lines(diff_of("a\n", "b\n", name)).front(), "--- " + shown + "\n") << name;
    EXPECT_EQ(split_lines(diff_of("a\n", "b\n", name))[1], "+++ " + shown + "\n") << name;
  }
}

}  // namespace
}  // namespace pelmot
