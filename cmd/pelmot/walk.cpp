#include "walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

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

// The names in a directory, sorted, or nothing when it cannot be read.
std::optional<std::vector<std::string>> directory_names(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  if (!complete) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void find_xml_files(const std::string& directory, std::vector<FoundFile>& found) {
  const std::optional<std::vector<std::string>> names = directory_names(directory);
  if (!names) {
    found.push_back({directory, false});
    return;
  }
  const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
  for (const std::string& name : *names) {
    if (name.starts_with('.')) continue;  // ".", ".." and hidden entries such as .git
    const std::string path = prefix + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      found.push_back({path, false});
    } else if (S_ISDIR(status.st_mode)) {
      find_xml_files(path, found);
    } else if (S_ISREG(status.st_mode) && has_xml_extension(name)) {
      found.push_back({path, true});
    }
  }
}

}  // namespace pelmot
