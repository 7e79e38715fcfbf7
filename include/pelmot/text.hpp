// Input bytes become text.
//
// Text inside pelmot is always well-formed UTF-8 held in std::string. Every
// function here accepts any bytes and never fails; the only exception that can
// escape is std::bad_alloc when the text does not fit in memory.
#pragma once

#include <string>
#include <string_view>

#include "pelmot/export.hpp"

namespace pelmot {

// Decodes a whole input document. The encoding is chosen from the first bytes:
// a UTF-16 byte-order mark (either order), UTF-16 without one when the first
// character is "<", a UTF-8 byte-order mark (dropped), else UTF-8. Bytes that are
// not well-formed UTF-8 are read in the encoding their XML declaration (in ASCII
// or EBCDIC) names when that converts cleanly, else as ISO-8859-1. Valid UTF-8 is
// returned in the buffer it came in, without a copy. Linear time.
PELMOT_API std::string decode_input(std::string bytes);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above
// U+10FFFF).
PELMOT_API bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace pelmot
