/*
 * Turns the text of an ignore file into a list of patterns, then asks that list about one path at
 * a time. Parsing takes each line apart in a fixed order, since the "!" and the slashes must be
 * gone before the glob is split into names. Matching splits the path the same way and compares
 * name with name, so a wildcard cannot reach across a "/". The list is tried from its end, because
 * the last matching line decides.
 */
#include "ignore.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <optional>

namespace pelmot {
namespace {

// An empty path gives one empty name, so the result has a front() and a back() in every case.
std::vector<std::string> split_names(std::string_view path) {
  std::vector<std::string> names;
  for (;;) {
    const std::size_t slash = path.find('/');
    names.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return names;
    path.remove_prefix(slash + 1);
  }
}

// Without its trailing spaces, but for one escaped by "\" and those after it.
std::string_view without_trailing_spaces(std::string_view line) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
      // A backslash that ends the line escapes nothing; i + 1 would then lie one past the end.
      kept = std::min(i + 1, line.size());
    } else if (line[i] != ' ') {
      kept = i + 1;
    }
  }
  return line.substr(0, kept);
}

std::optional<IgnorePattern> parse_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with('#')) return std::nullopt;
  line = without_trailing_spaces(line);
  IgnorePattern pattern;
  if (line.starts_with('!')) {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  // Taken off before the search for "/" below, so "build/" still matches at any depth while
  // "/build" and "a/b" are anchored.
  if (line.ends_with('/')) {
    pattern.directories_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  // A "/" at the start or in the middle anchors the pattern to the file's directory.
  pattern.any_depth = line.find('/') == std::string_view::npos;
  if (line.starts_with('/')) line.remove_prefix(1);
  pattern.glob = split_names(line);
  return pattern;
}

bool name_matches(const std::string& glob, const std::string& name) {
  return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0;
}

// Whether the names of `glob` from `g` on match those of `names` from `n` on. A
// "**" between names matches none or more of them, a trailing one one or more.
bool names_match(const std::vector<std::string>& glob, std::size_t g,
                 const std::vector<std::string>& names, std::size_t n) {
  for (; g < glob.size(); ++g, ++n) {
    if (glob[g] == "**") {
      if (g + 1 == glob.size()) return n < names.size();
      for (std::size_t rest = n; rest <= names.size(); ++rest) {
        if (names_match(glob, g + 1, names, rest)) return true;
      }
      return false;
    }
    if (n == names.size() || !name_matches(glob[g], names[n])) return false;
  }
  return n == names.size();
}

}  // namespace

std::vector<IgnorePattern> parse_ignore_patterns(std::string_view text) {
  // A UTF-8 byte-order mark would otherwise become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<IgnorePattern> patterns;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (std::optional<IgnorePattern> pattern = parse_line(text.substr(0, end))) {
      patterns.push_back(std::move(*pattern));
    }
    // The last line may lack its line feed, and then end is already the size.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return patterns;
}

IgnoreVerdict match_ignore_patterns(const std::vector<IgnorePattern>& patterns,
                                    std::string_view path, bool directory) {
  const std::vector<std::string> names = split_names(path);
  for (auto pattern = patterns.rbegin(); pattern != patterns.rend(); ++pattern) {
    if (pattern->directories_only && !directory) continue;
    const bool matches = pattern->any_depth ? name_matches(pattern->glob.front(), names.back())
                                            : names_match(pattern->glob, 0, names, 0);
    if (matches) return pattern->negated ? IgnoreVerdict::included : IgnoreVerdict::ignored;
  }
  return IgnoreVerdict::unmatched;
}

}  // namespace pelmot
