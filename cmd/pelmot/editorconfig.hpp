// The settings .editorconfig files give a file: its EditorConfig properties,
// read with libeditorconfig, as formatting options.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelmot/format.hpp"

namespace pelmot {

// The options a file is formatted with before those of the command line, or
// why its settings cannot be used.
struct FileSettings {
  FormatOptions options;
  std::string error;  // the text after "cannot format NAME: .editorconfig: "; empty if none
};

// Property names (in lower case) and values, as libeditorconfig gives them.
using Properties = std::vector<std::pair<std::string, std::string>>;

// The defaults under `properties`, then under the options of pelmot_options.
// Values that mean nothing here ("unset" among them) are left out.
FileSettings settings_from_properties(const Properties& properties);

// The settings for the file at the absolute, normalized `path` (which need not
// exist), as libeditorconfig reads them for it.
FileSettings read_settings(const std::string& path);

// A section name that matches a file name by its end ("*.xml", "*.{xsl,xslt}")
// or as a whole ("Makefile"), whatever the directory.
struct NamePattern {
  bool any_start = false;  // a leading "*": the name ends with one of the texts
  std::vector<std::string> texts;

  bool matches(std::string_view name) const;
};

// The pattern of a section name made of a leading "*" or "**", letters, digits
// and ".", "_", "-", "+", "~", "@", with at most one "{a,b,...}" of such; none
// for any other name.
std::optional<NamePattern> name_pattern(std::string_view section);

// read_settings, once for each directory and each class of file names that
// the sections of the .editorconfig files from it up to "/" cannot tell apart.
// Those files are read here too: when one holds a section name that is no
// NamePattern, each file under it is read for by name; when reading one
// fails (but for want of permission), the files under it get an error. For
// one thread.
class EditorConfig {
 public:
  explicit EditorConfig(std::string working_directory);

  // The settings for the file at `path`, relative to the working directory or
  // absolute; they stay while this object does.
  const FileSettings& settings_for(const std::string& path);

 private:
  // The section names of the .editorconfig files of a directory and above it.
  struct Sections {
    std::string error;  // one of the files cannot be read
    bool all_patterns = true;
    std::vector<NamePattern> patterns;
  };

  const Sections& sections_of(const std::string& directory);

  std::string working_directory_;
  std::unordered_map<std::string, Sections> sections_;
  // By directory, a NUL and which patterns the name matches.
  std::unordered_map<std::string, FileSettings> settings_;
  std::deque<FileSettings> settings_by_name_;  // of the files read for by name
};

}  // namespace pelmot
