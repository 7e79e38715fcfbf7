#include "git_work_tree.hpp"

#include <dlfcn.h>
#include <git2.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <optional>

namespace pelmot {
namespace {

// The functions of libgit2 that are called here.
// clang-format off
#define PELMOT_LIBGIT2_FUNCTIONS(X)                                             \
  X(git_libgit2_init) X(git_libgit2_shutdown) X(git_libgit2_opts)              \
  X(git_repository_open_ext) X(git_repository_free) X(git_repository_is_bare)  \
  X(git_repository_workdir) X(git_repository_commondir)                       \
  X(git_repository_index) X(git_repository_config)                             \
  X(git_config_add_file_ondisk) X(git_config_get_path) X(git_config_free)      \
  X(git_buf_dispose) X(git_index_find) X(git_index_find_prefix) X(git_index_free)
// clang-format on

// libgit2, loaded when a walk first needs it: loaded with the program, it and
// the libraries it needs (TLS, SSH, Kerberos) cost every run some
// milliseconds, and most runs walk no directory.
struct Libgit2 {
#define PELMOT_FIELD(name) decltype(&::name) name = nullptr;
  PELMOT_LIBGIT2_FUNCTIONS(PELMOT_FIELD)
#undef PELMOT_FIELD
};

std::optional<Libgit2> load_libgit2() {
  void* library = ::dlopen("libgit2.so." LIBGIT2_SOVERSION, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  Libgit2 functions;
#define PELMOT_LOAD(name)                                                     \
  functions.name = std::bit_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (functions.name == nullptr) return std::nullopt;
  PELMOT_LIBGIT2_FUNCTIONS(PELMOT_LOAD)
#undef PELMOT_LOAD
  return functions;
}

// Nothing when it cannot be loaded.
const Libgit2* libgit2() {
  static const std::optional<Libgit2> loaded = load_libgit2();
  return loaded ? &*loaded : nullptr;
}

// A boolean environment variable as git reads one: unset, empty, "0",
// "false", "no" and "off" are false.
bool environment_flag(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  std::string text(value);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "false" || text == "no" || text == "off") return false;
  return text.find_first_not_of('0') != std::string::npos;
}

// A variable set to a value that is not empty.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

// The configuration of `repository`. GIT_CONFIG_GLOBAL names the file git
// reads in place of both ~/.gitconfig and $XDG_CONFIG_HOME/git/config (none
// when empty): it takes both their levels.
git_config* read_config(const Libgit2& git, git_repository* repository) {
  git_config* config = nullptr;
  if (git.git_repository_config(&config, repository) != 0) return nullptr;
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) {
    const char* file = *global == '\0' ? "/dev/null" : global;
    for (const git_config_level_t level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG}) {
      const int added = git.git_config_add_file_ondisk(config, file, level, repository, 1);
      if (added != 0 && added != GIT_ENOTFOUND) {
        git.git_config_free(config);
        return nullptr;
      }
    }
  }
  return config;
}

// The file core.excludesFile names, "~/" expanded and relative to the top,
// else git's default; nothing when the configuration cannot be read.
std::optional<std::string> excludes_file(const Libgit2& git, git_config* config,
                                         const std::string& top) {
  git_buf path{};
  const int got = git.git_config_get_path(&path, config, "core.excludesFile");
  if (got == 0) {
    std::string file(path.ptr, path.size);
    git.git_buf_dispose(&path);
    return file.starts_with('/') ? file : top + file;
  }
  if (got != GIT_ENOTFOUND) return std::nullopt;
  if (std::optional<std::string> config_home = environment_value("XDG_CONFIG_HOME")) {
    return *config_home + "/git/ignore";
  }
  if (std::optional<std::string> home = environment_value("HOME")) {
    return *home + "/.config/git/ignore";
  }
  return std::string();
}

std::string resolved_directory(const char* path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), std::free);
  if (!resolved) return {};
  std::string directory(resolved.get());
  if (!directory.ends_with('/')) directory += '/';
  return directory;
}

}  // namespace

GitWorkTree::GitWorkTree() {
  const Libgit2* git = libgit2();
  if (git == nullptr) return;
  git->git_libgit2_init();
  loaded_ = true;
  if (environment_flag("GIT_CONFIG_NOSYSTEM")) {
    git->git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, "");
  }
  // Git refuses a repository owned by another user lest its configuration
  // run commands; reading ignore patterns runs none.
  git->git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
}

GitWorkTree::~GitWorkTree() {
  if (!loaded_) return;
  const Libgit2& git = *libgit2();
  git.git_index_free(index_);
  git.git_repository_free(repository_);
  git.git_libgit2_shutdown();
}

GitWorkTree::Found GitWorkTree::open(const std::string& directory, Search search) {
  if (!loaded_) return Found::unreadable;
  const Libgit2& git = *libgit2();
  const unsigned flags = search == Search::here ? GIT_REPOSITORY_OPEN_NO_SEARCH : 0;
  const int opened = git.git_repository_open_ext(&repository_, directory.c_str(), flags, nullptr);
  if (opened == GIT_ENOTFOUND) return Found::none;
  if (opened != 0) return Found::unreadable;
  if (git.git_repository_is_bare(repository_)) return Found::none;
  top_ = resolved_directory(git.git_repository_workdir(repository_));
  if (top_.empty() || git.git_repository_index(&index_, repository_) != 0) return Found::unreadable;
  git_config* config = read_config(git, repository_);
  if (config == nullptr) return Found::unreadable;
  const std::optional<std::string> global = excludes_file(git, config, top_);
  git.git_config_free(config);
  if (!global) return Found::unreadable;
  if (!global->empty()) exclude_files_.push_back(*global);
  exclude_files_.push_back(std::string(git.git_repository_commondir(repository_)) + "info/exclude");
  return Found::work_tree;
}

std::optional<std::string> GitWorkTree::relative_path(const std::string& directory) const {
  const std::string path = resolved_directory(directory.c_str());
  if (path.empty() || !path.starts_with(top_)) return std::nullopt;
  return path.substr(top_.size());
}

bool GitWorkTree::tracks(const std::string& path) const {
  const Libgit2& git = *libgit2();
  std::size_t position = 0;
  return git.git_index_find(&position, index_, path.c_str()) == 0;
}

bool GitWorkTree::tracks_below(const std::string& path) const {
  const Libgit2& git = *libgit2();
  std::size_t position = 0;
  return git.git_index_find_prefix(&position, index_, (path + "/").c_str()) == 0;
}

}  // namespace pelmot
