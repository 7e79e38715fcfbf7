#include "legacy_encoding.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "pelmot/text.hpp"
#include "tokenizer.hpp"
#include "xml_chars.hpp"

namespace pelmot {
namespace {

constexpr std::string_view xml_open = "<?xml";

// The declaration's content after "<?xml": up to the first "?>", or without one
// up to the first "?" or ">".
std::string_view declaration_content(std::string_view bytes) {
  std::string_view after = bytes.substr(xml_open.size());
  std::size_t end = after.find("?>");
  if (end == std::string_view::npos) end = after.find_first_of("?>");
  return after.substr(0, end);
}

std::optional<std::string_view> declared_encoding(std::string_view bytes) {
  if (bytes.size() <= xml_open.size() || !bytes.starts_with(xml_open) ||
      !is_xml_whitespace(bytes[xml_open.size()])) {
    return std::nullopt;
  }
  return read_declaration(declaration_content(bytes)).encoding;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// UTF-8, UTF-16, UTF-32, UCS-2, UCS-4 and their variants (UTF-16LE, ucs_4, ...).
bool is_unicode_family(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c != '-' && c != '_') key += ascii_upper(c);
  }
  constexpr std::array<std::string_view, 5> families = {"UTF8", "UTF16", "UTF32", "UCS2", "UCS4"};
  for (std::string_view family : families) {
    if (key.starts_with(family)) return true;
  }
  return false;
}

class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (is_open()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool is_open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // All of `bytes` in UTF-8, or nothing on an invalid or incomplete sequence.
  std::optional<std::string> convert(std::string_view bytes) {
    std::string out(bytes.size() + 16, '\0');
    std::size_t used = 0;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    // The call without input returns a stateful decoder to its initial state.
    if (!run(&in, &in_left, out, used) || !run(nullptr, nullptr, out, used)) return std::nullopt;
    out.resize(used);
    return out;
  }

 private:
  // Calls iconv until it accepts all of the input, doubling `out` when it is full.
  bool run(char** in, std::size_t* in_left, std::string& out, std::size_t& used) {
    while (true) {
      char* next = out.data() + used;
      std::size_t out_left = out.size() - used;
      const std::size_t result = iconv(cd_, in, in_left, &next, &out_left);
      used = static_cast<std::size_t>(next - out.data());
      if (result != static_cast<std::size_t>(-1)) return true;
      if (errno != E2BIG) return false;
      out.resize(out.size() * 2);
    }
  }

  iconv_t cd_;
};

}  // namespace

std::optional<std::string> decode_declared_encoding(std::string_view bytes) {
  const std::optional<std::string_view> name = declared_encoding(bytes);
  // An empty name would make iconv use the locale's encoding.
  if (!name || name->empty() || name->find('\0') != std::string_view::npos ||
      is_unicode_family(*name)) {
    return std::nullopt;
  }
  Converter converter{std::string(*name)};
  if (!converter.is_open()) return std::nullopt;
  std::optional<std::string> text = converter.convert(bytes);
  if (!text || !text->starts_with(xml_open) || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace pelmot
