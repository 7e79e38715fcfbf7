// UTF-8 text built from code points and from UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmot {

// Decodes UTF-16 from byte `start` on, in the given byte order. Unpaired
// surrogates become U+FFFD; an odd final byte is dropped.
std::string decode_utf16(std::string_view bytes, std::size_t start, bool little_endian);

// Appends the UTF-8 form of `code_point` (0 to 0x10FFFF, not a surrogate).
void push_utf8(std::string& buffer, char32_t code_point);

}  // namespace pelmot
