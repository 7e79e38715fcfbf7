#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "descriptor.hpp"
#include "git_work_tree.hpp"
#include "ignore.hpp"

namespace pelmot {
namespace {

constexpr std::array<std::string_view, 21> xml_extensions{
    ".xml",  ".xsd",   ".xsl",  ".xslt",   ".svg",     ".rng",     ".xhtml",
    ".wsdl", ".kml",   ".gpx",  ".csproj", ".props",   ".targets", ".resx",
    ".xlf",  ".xliff", ".xaml", ".nuspec", ".vcxproj", ".fsproj",  ".vbproj"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `suffix` is lower case.
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                    [](char want, char c) { return ascii_lower(c) == want; });
}

bool has_xml_extension(std::string_view name) {
  return std::any_of(xml_extensions.begin(), xml_extensions.end(), [&](std::string_view extension) {
    return ends_with_ignoring_case(name, extension);
  });
}

// An entry of a directory, as readdir tells it.
struct DirectoryEntry {
  std::string name;
  unsigned char type;  // DT_REG, DT_DIR, ...; DT_UNKNOWN where the file system does not tell
  ino_t inode;
};

// A directory's entries, sorted by name, and its device, which its entries
// share but for mount points.
struct Listing {
  dev_t device = 0;
  std::vector<DirectoryEntry> entries;

  bool has(std::string_view name) const {
    return std::ranges::binary_search(entries, name, {}, &DirectoryEntry::name);
  }
};

// The entries of a directory, or nothing when it cannot be read.
std::optional<Listing> list_directory(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  Listing listing;
  struct stat status {};
  bool complete = ::fstat(::dirfd(dir), &status) == 0;
  listing.device = status.st_dev;
  while (complete) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    listing.entries.push_back({entry->d_name, entry->d_type, entry->d_ino});
  }
  ::closedir(dir);
  if (!complete) return std::nullopt;
  std::ranges::sort(listing.entries, {}, &DirectoryEntry::name);
  return listing;
}

// The text of the ignore file at `path`: empty when there is none, nothing
// when it cannot be read.
std::optional<std::string> read_ignore_file(const std::string& path) {
  const Descriptor file = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!file.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = read_at(file.get(), buffer.data(), buffer.size(), text.size());
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// The patterns of one ignore file, and the directory they apply in.
struct IgnoreLevel {
  std::string base;  // relative to the walk's top: "" or ending in "/"
  std::vector<IgnorePattern> patterns;
};

// The ignore files that apply in a directory, outermost first.
struct IgnoreFiles {
  std::string_view name;  // of those in the directories: ".gitignore", ".pelmotignore"
  std::vector<IgnoreLevel> levels;

  // As git weighs its ignore files: the innermost with a pattern that matches decides.
  bool skip(const std::string& relative, bool directory) const {
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
      const std::string_view path = std::string_view(relative).substr(level->base.size());
      switch (match_ignore_patterns(level->patterns, path, directory)) {
        case IgnoreVerdict::ignored:
          return true;
        case IgnoreVerdict::included:
          return false;
        case IgnoreVerdict::unmatched:
          break;
      }
    }
    return false;
  }
};

// The work tree a part of the walk is in: none outside one.
struct GitContext {
  std::unique_ptr<GitWorkTree> work_tree;
  std::string top;  // relative to the walk's top: "" or ending in "/"
  IgnoreFiles ignore{".gitignore", {}};
};

// What a walk takes of an entry: a file or not; a directory with every entry,
// or only with what git tracks (git ignores it), or not.
enum class Take { nothing, all, tracked };

// One directory named on the command line, walked. Paths are matched relative
// to the top: the top of the work tree that holds the directory, else the
// directory itself.
class Walk {
 public:
  explicit Walk(std::vector<FoundFile>& found) : found_(found) {}

  void run(const std::string& directory, const std::vector<std::string>& excludes);

 private:
  bool enter_work_tree(std::unique_ptr<GitWorkTree> work_tree, const std::string& top);
  bool enter_from_top(const std::string& relative, bool& tracked_only);
  void walk(const std::string& directory, const std::string& relative, bool tracked_only,
            std::vector<IgnorePattern> excludes = {});
  void walk_entries(const std::string& directory, const std::string& relative,
                    const Listing& listing, bool tracked_only, std::vector<IgnorePattern> excludes);
  bool read_ignore_files(const std::string& directory, const std::string& relative,
                         const Listing* listing);
  bool push_level(IgnoreFiles& files, const std::string& path, const std::string& base);
  Take take(const std::string& relative, bool directory, bool tracked_only) const;

  std::vector<FoundFile>& found_;
  GitContext git_;
  IgnoreFiles pelmot_ignore_{".pelmotignore", {}};
};

void Walk::run(const std::string& directory, const std::vector<std::string>& excludes) {
  auto work_tree = std::make_unique<GitWorkTree>();
  const GitWorkTree::Found found = work_tree->open(directory, GitWorkTree::Search::upwards);
  if (found == GitWorkTree::Found::unreadable) {
    found_.push_back({directory, false});
    return;
  }
  std::string relative;
  if (found == GitWorkTree::Found::work_tree) {
    if (const std::optional<std::string> below = work_tree->relative_path(directory)) {
      relative = *below;
      if (!enter_work_tree(std::move(work_tree), "")) return;
    }
  }
  bool tracked_only = false;
  if (!enter_from_top(relative, tracked_only)) return;
  std::vector<IgnorePattern> patterns;
  for (const std::string& line : excludes) {
    for (IgnorePattern& pattern : parse_ignore_patterns(line)) {
      patterns.push_back(std::move(pattern));
    }
  }
  walk(directory, relative, tracked_only, std::move(patterns));
}

// Makes `work_tree`, whose top is at `top`, the one the walk is in; false when
// the files of its patterns for all of it cannot be read.
bool Walk::enter_work_tree(std::unique_ptr<GitWorkTree> work_tree, const std::string& top) {
  git_ = GitContext{std::move(work_tree), top};
  for (const std::string& file : git_.work_tree->exclude_files()) {
    if (!push_level(git_.ignore, file, top)) return false;
  }
  return true;
}

// Takes the ignore files and verdicts of the directories from the top down to
// `relative` as a walk from the top would; false when it would not get there.
bool Walk::enter_from_top(const std::string& relative, bool& tracked_only) {
  std::string base;
  for (std::size_t slash; (slash = relative.find('/', base.size())) != std::string::npos;) {
    if (!read_ignore_files(git_.work_tree->top() + base, base, nullptr)) return false;
    const std::string path = relative.substr(0, slash);
    const Take taken = take(path, true, tracked_only);
    if (taken == Take::nothing) return false;
    tracked_only = taken == Take::tracked;
    base = path + "/";
  }
  return true;
}

// Adds the patterns of the ignore files in `directory` (listed in `listing`
// when it is known); false, and a file told as unreadable, when one cannot be read.
bool Walk::read_ignore_files(const std::string& directory, const std::string& relative,
                             const Listing* listing) {
  const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
  for (IgnoreFiles* files : {&git_.ignore, &pelmot_ignore_}) {
    if (files == &git_.ignore && !git_.work_tree) continue;
    if (listing && !listing->has(files->name)) continue;
    if (!push_level(*files, prefix + std::string(files->name), relative)) return false;
  }
  return true;
}

// Adds the patterns of the ignore file at `path` (when there is one), which
// apply in `base`; false, and the file told as unreadable, when it cannot be read.
bool Walk::push_level(IgnoreFiles& files, const std::string& path, const std::string& base) {
  const std::optional<std::string> text = read_ignore_file(path);
  if (!text) {
    found_.push_back({path, false});
    return false;
  }
  std::vector<IgnorePattern> patterns = parse_ignore_patterns(*text);
  if (!patterns.empty()) files.levels.push_back({base, std::move(patterns)});
  return true;
}

Take Walk::take(const std::string& relative, bool directory, bool tracked_only) const {
  if (pelmot_ignore_.skip(relative, directory)) return Take::nothing;
  if (!git_.work_tree || (!tracked_only && !git_.ignore.skip(relative, directory))) {
    return Take::all;
  }
  // What git ignores counts where git tracks it.
  const std::string path = relative.substr(git_.top.size());
  const bool tracked =
      directory ? git_.work_tree->tracks_below(path) : git_.work_tree->tracks(path);
  return tracked ? Take::tracked : Take::nothing;
}

void Walk::walk(const std::string& directory, const std::string& relative, bool tracked_only,
                std::vector<IgnorePattern> excludes) {
  const std::optional<Listing> listing = list_directory(directory);
  if (!listing) {
    found_.push_back({directory, false});
    return;
  }
  // A work tree inside the walk, such as a submodule, has its own rules.
  if (relative != git_.top && listing->has(".git")) {
    auto work_tree = std::make_unique<GitWorkTree>();
    switch (work_tree->open(directory, GitWorkTree::Search::here)) {
      case GitWorkTree::Found::unreadable:
        found_.push_back({directory, false});
        return;
      case GitWorkTree::Found::none:
        break;
      case GitWorkTree::Found::work_tree: {
        GitContext outer = std::exchange(git_, GitContext{});
        if (enter_work_tree(std::move(work_tree), relative)) {
          walk_entries(directory, relative, *listing, false, std::move(excludes));
        }
        git_ = std::move(outer);
        return;
      }
    }
  }
  walk_entries(directory, relative, *listing, tracked_only, std::move(excludes));
}

void Walk::walk_entries(const std::string& directory, const std::string& relative,
                        const Listing& listing, bool tracked_only,
                        std::vector<IgnorePattern> excludes) {
  const std::size_t outer_git_levels = git_.ignore.levels.size();
  const std::size_t outer_pelmot_levels = pelmot_ignore_.levels.size();
  if (read_ignore_files(directory, relative, &listing)) {
    if (!excludes.empty()) pelmot_ignore_.levels.push_back({relative, std::move(excludes)});
    const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
    for (const DirectoryEntry& entry : listing.entries) {
      const std::string& name = entry.name;
      if (name.starts_with('.')) continue;  // ".", ".." and hidden entries such as .git
      std::string path = prefix + name;
      unsigned char type = entry.type;
      dev_t device = listing.device;
      ino_t inode = entry.inode;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
          found_.push_back({path, false});
          continue;
        }
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        device = status.st_dev;
        inode = status.st_ino;
      }
      const bool is_directory = type == DT_DIR;
      if (!is_directory && !(type == DT_REG && has_xml_extension(name))) continue;
      const Take taken = take(relative + name, is_directory, tracked_only);
      if (taken == Take::nothing) continue;
      if (is_directory) {
        walk(path, relative + name + "/", taken == Take::tracked);
      } else {
        found_.push_back({std::move(path), true, true, device, inode});
      }
    }
  }
  git_.ignore.levels.resize(outer_git_levels);
  pelmot_ignore_.levels.resize(outer_pelmot_levels);
}

}  // namespace

void find_xml_files(const std::string& directory, const std::vector<std::string>& excludes,
                    std::vector<FoundFile>& found) {
  Walk(found).run(directory, excludes);
}

}  // namespace pelmot
