// Character classes shared by the library's stages.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pelmot {

// The whitespace of XML: TAB, LF, CR and SPACE, and nothing else. A table,
// since the tests run once per byte of character data.
inline constexpr std::array<bool, 256> xml_whitespace = [] {
  std::array<bool, 256> table{};
  for (char c : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

inline bool is_xml_whitespace(char c) { return xml_whitespace[static_cast<unsigned char>(c)]; }

// The first position at or after `from` that is not whitespace, or the end.
inline std::size_t skip_whitespace(std::string_view text, std::size_t from) {
  while (from < text.size() && is_xml_whitespace(text[from])) ++from;
  return from;
}

// True when s is empty or only TAB, LF, CR and SPACE.
inline bool is_empty_str(std::string_view s) noexcept { return skip_whitespace(s, 0) == s.size(); }

}  // namespace pelmot
