// The git work tree a directory is in, read with libgit2: where it is, which
// files hold git's ignore patterns for all of it, and what git tracks.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct git_repository;
struct git_index;

namespace pelmot {

// A work tree, open with its index for as long as the object lives.
class GitWorkTree {
 public:
  enum class Found { work_tree, none, unreadable };
  enum class Search { here, upwards };

  GitWorkTree();
  GitWorkTree(const GitWorkTree&) = delete;
  GitWorkTree& operator=(const GitWorkTree&) = delete;
  ~GitWorkTree();

  // Opens the work tree whose top is `directory` (here) or the nearest that
  // holds it (upwards): none when there is no such repository or only a bare
  // one, unreadable when one is there that cannot be read (or libgit2 cannot
  // be loaded). Git's configuration
  // is read as git reads it, with GIT_CONFIG_NOSYSTEM and GIT_CONFIG_GLOBAL.
  Found open(const std::string& directory, Search search);

  // Its top directory: absolute, symbolic links resolved, ending in "/".
  const std::string& top() const { return top_; }

  // The path of `directory` relative to top(): "" for the top, else ending in
  // "/"; nothing when it is not under the top.
  std::optional<std::string> relative_path(const std::string& directory) const;

  // The files of ignore patterns that apply from the top, in the order git
  // weighs them, weakest first: the one core.excludesFile names (by default
  // $XDG_CONFIG_HOME/git/ignore), then info/exclude of the repository.
  const std::vector<std::string>& exclude_files() const { return exclude_files_; }

  // Whether the index holds the file `path`, relative to top().
  bool tracks(const std::string& path) const;

  // Whether the index holds a file under the directory `path`, relative to top().
  bool tracks_below(const std::string& path) const;

 private:
  bool loaded_ = false;  // libgit2, which is loaded when first needed
  git_repository* repository_ = nullptr;
  git_index* index_ = nullptr;
  std::string top_;
  std::vector<std::string> exclude_files_;
};

}  // namespace pelmot
