// Documents in a legacy encoding that their XML declaration names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "decode/encoding.hpp"

namespace pelmot {

// The encoding that the declaration opening the bytes names, read only as far
// as the declaration's end: when they begin with "<?xml" and a whitespace
// byte, in ASCII or in EBCDIC (4C 6F A7 94 93 and one of 40 05 15 25 0D, the
// declaration then ending at 6F 6E, the EBCDIC "?>"), and its encoding names
// something other than UTF-8, UTF-16, UTF-32, UCS-2 or UCS-4. The declaration
// ends at its first "?>", or when the input has none, at the first byte of
// either of the two.
std::optional<std::string> declared_legacy_encoding(const ByteSource& bytes);

// Whether a text decoded from a declared encoding is taken: it opens with "<?xml".
bool keeps_declaration(std::string_view text);

// For bytes held in memory that are not UTF-8 and have no byte-order mark:
// the text of all of them in the declared encoding, when iconv converts them
// without an invalid or incomplete sequence and the text keeps its
// declaration. Otherwise nothing.
std::optional<std::string> decode_declared_encoding(std::string_view bytes);

// decode_declared_encoding with the encoding's name known.
std::optional<std::string> decode_legacy(std::string_view bytes, const std::string& name);

}  // namespace pelmot
