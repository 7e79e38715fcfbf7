// The shape of UTF-8 text: where characters start and how long they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelmot {

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the sequence that `lead` starts: 1 to 4, and 1 for a
// continuation byte.
inline std::size_t sequence_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  return byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// The code point of the well-formed sequence at p.
inline char32_t code_point_at(std::string_view s, std::size_t p) {
  const auto byte = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[k]));
  };
  const std::size_t length = sequence_length(s[p]);
  if (length == 1) return byte(p);
  char32_t c = byte(p) & (0x7Fu >> length);
  for (std::size_t k = 1; k < length && p + k < s.size(); ++k) c = (c << 6) | (byte(p + k) & 0x3F);
  return c;
}

// The start of the character that the byte before `end` belongs to.
inline std::size_t previous_character(std::string_view s, std::size_t end) {
  std::size_t p = end - 1;
  while (p > 0 && is_continuation(s[p])) --p;
  return p;
}

}  // namespace pelmot
