// EditorConfig properties as formatting options, read once per class of names.
#include "editorconfig.hpp"

#include <editorconfig/editorconfig.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>

#include "descriptor.hpp"
#include "options.hpp"

#if defined(__SANITIZE_ADDRESS__)
// libeditorconfig 0.12.6 leaks what it had read when a file cannot be parsed;
// the leak checker of a sanitized build would fail the run at exit for it.
// Quietly, so that messages stay as they are.
extern "C" const char* __lsan_default_suppressions() { return "leak:libeditorconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace pelmot {
namespace {

// A positive decimal number that fits.
std::optional<std::int32_t> parse_size(std::string_view text) {
  // std::from_chars takes no leading blank or plus sign, so " 4" and "+4" are no sizes. "4x" stops
  // before the end of the text, 99999999999 is out of range, and "0" and "-2" fail the test of the
  // value.
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

// The arguments of a pelmot_options value: its words.
std::vector<std::string> words(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  std::vector<std::string> found;
  std::size_t start = text.find_first_not_of(blanks);
  while (start != std::string_view::npos) {
    // The last word has no blank after it: the search gives npos, clamped to the length, and the
    // next search from there finds nothing and ends the loop.
    const std::size_t end = std::min(text.find_first_of(blanks, start), text.size());
    found.emplace_back(text.substr(start, end - start));
    start = text.find_first_not_of(blanks, end);
  }
  return found;
}

// The value of the last property named `name`.
std::string_view value_of(const Properties& properties, std::string_view name) {
  // Searched from the back, because a later property overrides an earlier one of the same name. A
  // property that is absent reads as empty. The view points into `properties`, which must outlive
  // it.
  const auto found = std::find_if(properties.rbegin(), properties.rend(),
                                  [&](const auto& property) { return property.first == name; });
  return found == properties.rend() ? std::string_view() : std::string_view(found->second);
}

// The properties libeditorconfig finds for the file at `path`, or its error.
std::string read_properties(const std::string& path, Properties& properties) {
  const editorconfig_handle handle = editorconfig_handle_init();
  if (handle == nullptr) return "out of memory";
  std::string error;
  const int status = editorconfig_parse(path.c_str(), handle);
  // A positive status is the number of the line that could not be parsed, a negative one an error
  // code.
  if (status > 0) {
    error = "cannot parse " + std::string(editorconfig_handle_get_err_file(handle)) + " at line " +
            std::to_string(status);
  } else if (status < 0) {
    error = editorconfig_get_error_msg(status);
  } else {
    const int count = editorconfig_handle_get_name_value_count(handle);
    for (int i = 0; i < count; ++i) {
      // The handle owns the strings these point to, so they are taken over before it is destroyed
      // below.
      const char* name = nullptr;
      const char* value = nullptr;
      editorconfig_handle_get_name_value(handle, i, &name, &value);
      properties.emplace_back(name, value);
    }
  }
  editorconfig_handle_destroy(handle);
  return error;
}

// Characters that stand for themselves in a section name. Wildcards, braces, commas, slashes,
// backslashes and bytes outside ASCII are left out, so a section that has them where plain text is
// expected becomes no NamePattern.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._-+~@").find(c) != std::string_view::npos;
}

// Empty text is plain, which lets "*" and a brace group with nothing before or after it through.
bool is_plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_name_character);
}

// The contents of a file, empty when it does not exist or may not be read
// (as for libeditorconfig); nothing when reading it fails.
std::optional<std::string> read_file(const std::string& path) {
  const Descriptor file = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!file.valid()) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return std::string();
    return std::nullopt;
  }
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read_at(file.get(), buffer, sizeof buffer, contents.size());
    if (got < 0) return std::nullopt;
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

// The section names of the text of an .editorconfig file as patterns; nothing
// when one is no NamePattern, or a line is one libeditorconfig might read
// otherwise than this scan (one too long for its buffer, or a NUL in it).
std::optional<std::vector<NamePattern>> section_patterns(std::string_view text) {
  constexpr std::size_t longest_line = 4000;
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  constexpr std::string_view whitespace = " \t\r\v\f";
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  std::vector<NamePattern> patterns;
  while (!text.empty()) {
    // A last line without a line feed ends at the end of the text, and the clamp below keeps the
    // removal within it.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.size() > longest_line) return std::nullopt;
    line.remove_prefix(std::min(line.find_first_not_of(whitespace), line.size()));
    if (line.starts_with('#') || line.starts_with(';')) continue;
    // A bracket anywhere makes the line a possible section header. If it does not also start with
    // '[' and end with ']', as in "[*.xml] ; note", the whole scan gives up rather than guess.
    if (line.find('[') == std::string_view::npos) continue;
    // This also drops the CR of a CRLF line, which would otherwise hide the closing bracket.
    line.remove_suffix(line.size() - (line.find_last_not_of(whitespace) + 1));
    if (!line.starts_with('[') || !line.ends_with(']')) return std::nullopt;
    std::optional<NamePattern> pattern = name_pattern(line.substr(1, line.size() - 2));
    if (!pattern) return std::nullopt;
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// The root directory already ends in a slash, so it gives "/.editorconfig" and not
// "//.editorconfig".
std::string joined(const std::string& directory, std::string_view name) {
  return directory.ends_with('/') ? directory + std::string(name)
                                  : directory + "/" + std::string(name);
}

}  // namespace

// Starts from the default options and changes only what a recognized value names. The
// pelmot_options are applied last, so they win over the standard properties.
FileSettings settings_from_properties(const Properties& properties) {
  FileSettings settings;
  FormatOptions& options = settings.options;
  const std::string_view style = value_of(properties, "indent_style");
  if (style == "tab") {
    // One tab per level, whatever indent_size says: with a size of 4 the indent is still one tab,
    // not four.
    options.indent_char = "\t";
    options.indent = 1;
  } else {
    if (style == "space") options.indent_char = " ";
    if (const auto size = parse_size(value_of(properties, "indent_size"))) options.indent = *size;
  }
  const std::string_view end_of_line = value_of(properties, "end_of_line");
  if (end_of_line == "lf") options.end_of_line = EndOfLine::lf;
  if (end_of_line == "crlf") options.end_of_line = EndOfLine::crlf;
  const std::string_view final_newline = value_of(properties, "insert_final_newline");
  if (final_newline == "true" || final_newline == "false") {
    options.eof_newline = final_newline == "true";
  }
  if (value_of(properties, "charset") == "utf-8-bom") {
    options.byte_order_mark = ByteOrderMark::always;
  }
  const std::string_view pelmot_options = value_of(properties, "pelmot_options");
  if (pelmot_options == "unset") return settings;
  const std::vector<std::string> args = words(pelmot_options);
  FormatScan scan = parse_format_options(args);
  // The options set so far are dropped along with the bad arguments. The error is what counts:
  // process_input fails the file with it instead of formatting.
  if (!scan.error.empty()) return {{}, std::move(scan.error)};
  options = with_changes(std::move(options), scan.changes);
  return settings;
}

FileSettings read_settings(const std::string& path) {
  Properties properties;
  std::string error = read_properties(path, properties);
  if (!error.empty()) return {{}, std::move(error)};
  return settings_from_properties(properties);
}

// With `any_start` a text is a required ending: "*.xml" keeps ".xml", which matches "a.xml". "*"
// keeps an empty text, which ends every name.
bool NamePattern::matches(std::string_view name) const {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return any_start ? name.ends_with(text) : name == text;
  });
}

// "*.{xml,xsd}" becomes `any_start` with the texts ".xml" and ".xsd". Nothing is returned for a
// form this cannot express, and the files concerned are then looked up one by one.
std::optional<NamePattern> name_pattern(std::string_view section) {
  NamePattern pattern;
  // One star and two count alike, because the pattern is compared with a file name, which holds no
  // slash.
  const std::size_t stars = section.starts_with("**") ? 2 : section.starts_with('*') ? 1 : 0;
  pattern.any_start = stars > 0;
  section.remove_prefix(stars);
  const std::size_t open = section.find('{');
  if (open == std::string_view::npos) {
    if (!is_plain(section)) return std::nullopt;
    pattern.texts.emplace_back(section);
    return pattern;
  }
  const std::size_t close = section.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view before = section.substr(0, open);
  const std::string_view after = section.substr(close + 1);
  const std::string_view choices = section.substr(open + 1, close - open - 1);
  if (!is_plain(before) || !is_plain(after)) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    // For "xml,xsd" the first comma is at 3 and the next search starts at 4, where the end, 7,
    // stands in for a comma. A trailing comma leaves an empty last choice, which is refused.
    const std::size_t comma = std::min(choices.find(',', start), choices.size());
    const std::string_view choice = choices.substr(start, comma - start);
    // "{1..3}" is a range of numbers.
    if (choice.empty() || !is_plain(choice) || choice.find("..") != std::string_view::npos) {
      return std::nullopt;
    }
    pattern.texts.push_back(std::string(before).append(choice).append(after));
    if (comma == choices.size()) break;
    start = comma + 1;
  }
  // "{a}" stands for itself.
  if (pattern.texts.size() < 2) return std::nullopt;
  return pattern;
}

EditorConfig::EditorConfig(std::string working_directory)
    : working_directory_(std::move(working_directory)) {}

// Gathers the sections that may apply in a directory: its own, then those of each directory above,
// by recursion. The result is kept per directory, so each .editorconfig file is scanned once
// however many inputs lie under it.
const EditorConfig::Sections& EditorConfig::sections_of(const std::string& directory) {
  if (const auto found = sections_.find(directory); found != sections_.end()) return found->second;
  Sections sections;
  const std::string path = joined(directory, ".editorconfig");
  const std::optional<std::string> text = read_file(path);
  std::optional<std::vector<NamePattern>> own;
  if (text) {
    own = section_patterns(*text);
  } else {
    // libeditorconfig would pass over it, and format the files under it by
    // settings they do not have.
    sections.error = "cannot read " + path;
  }
  if (own) {
    sections.patterns = std::move(*own);
  } else {
    sections.all_patterns = false;
  }
  const std::filesystem::path parent = std::filesystem::path(directory).parent_path();
  // The root is its own parent, which ends the recursion.
  if (parent != directory) {
    const Sections& above = sections_of(parent.string());
    if (sections.error.empty()) sections.error = above.error;
    // One file that could not be turned into patterns, here or above, rules out grouping names for
    // this directory.
    sections.all_patterns = sections.all_patterns && above.all_patterns;
    sections.patterns.insert(sections.patterns.end(), above.patterns.begin(), above.patterns.end());
  }
  return sections_.emplace(directory, std::move(sections)).first->second;
}

// Files of one directory that match the same sections get the same settings, so libeditorconfig is
// asked once for each such group. The driver keeps the address of what is returned for the whole
// run, so the containers that hold the settings must not move their elements as they grow.
const FileSettings& EditorConfig::settings_for(const std::string& path) {
  // An absolute path replaces the working directory. Normalizing is done on the text alone:
  // "../b/x.xml" in "/w" gives "/b/x.xml".
  const std::filesystem::path full =
      (std::filesystem::path(working_directory_) / path).lexically_normal();
  const std::string directory = full.parent_path().string();
  const Sections& sections = sections_of(directory);
  if (!sections.error.empty())
    return settings_by_name_.emplace_back(FileSettings{{}, sections.error});
  if (!sections.all_patterns) return settings_by_name_.emplace_back(read_settings(full.string()));
  std::string key = directory;
  // A path holds no NUL, so the directory cannot run into the digits after it.
  key += '\0';
  const std::string name = full.filename().string();
  // One digit per section, in an order fixed for the directory: with sections "*" and "*.xml",
  // a.xml and b.xml both give "11" and share an entry, while c.txt gives "10".
  for (const NamePattern& pattern : sections.patterns) key += pattern.matches(name) ? '1' : '0';
  const auto found = settings_.find(key);
  if (found != settings_.end()) return found->second;
  return settings_.emplace(std::move(key), read_settings(full.string())).first->second;
}

}  // namespace pelmot
