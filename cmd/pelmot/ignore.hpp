// Ignore files in git's syntax (.pelmotignore, --exclude): reading them and
// matching paths against them as git matches a .gitignore.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmot {

// One pattern line. The names of `glob` are matched one at a time with
// fnmatch(3); a name "**" stands for any number of names.
struct IgnorePattern {
  std::vector<std::string> glob;  // the names between "/"
  bool negated = false;           // "!": what it matches is not ignored
  bool directories_only = false;  // ended in "/"
  bool any_depth = false;         // held no other "/": matches a name at any depth
};

// The patterns of an ignore file, in order. Blank lines and lines beginning
// with "#" hold none; trailing spaces go unless escaped with "\".
std::vector<IgnorePattern> parse_ignore_patterns(std::string_view text);

enum class IgnoreVerdict { unmatched, ignored, included };

// What the last of `patterns` that matches says about `path`, which is relative
// to the ignore file's directory, names joined by "/".
IgnoreVerdict match_ignore_patterns(const std::vector<IgnorePattern>& patterns,
                                    std::string_view path, bool directory);

}  // namespace pelmot
