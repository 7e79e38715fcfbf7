// Character classes shared by the library's stages.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <string_view>

#include "text/block.hpp"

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

// As skip_whitespace, a block at a time: for runs that may be long.
inline std::size_t skip_whitespace_blocks(std::string_view text, std::size_t from) {
  if (from < text.size() && !is_xml_whitespace(text[from])) return from;
  for (; from + Block::size <= text.size(); from += Block::size) {
    const unsigned white = Block::load(text.data() + from).whitespace();
    if (white != 0xFFFF) return from + static_cast<std::size_t>(std::countr_zero(~white));
  }
  return skip_whitespace(text, from);
}

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A character of the name in an entity reference: ASCII letters, digits,
// "_", ":", "-", "." and every character beyond ASCII.
inline bool is_name_char(char c) {
  return is_ascii_letter(c) || is_digit(c) || c == '_' || c == ':' || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when a and b are equal once their ASCII letters are lowercased.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// True when s is empty or only TAB, LF, CR and SPACE.
inline bool is_empty_str(std::string_view s) noexcept {
  return (s.size() < 16 ? skip_whitespace(s, 0) : skip_whitespace_blocks(s, 0)) == s.size();
}

}  // namespace pelmot
