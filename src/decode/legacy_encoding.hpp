// Documents in a legacy encoding that their XML declaration names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmot {

// For bytes that are not UTF-8 and have no byte-order mark: when they begin with
// "<?xml" and a whitespace byte, in ASCII or in EBCDIC (4C 6F A7 94 93 and one of
// 40 05 15 25 0D, the declaration then ending at 6F 6E, the EBCDIC "?>"), and the
// declaration's encoding names something other than UTF-8, UTF-16, UTF-32, UCS-2
// or UCS-4, and iconv converts all the bytes from it to UTF-8 without an invalid
// or incomplete sequence, and the result begins with "<?xml": that result.
// Otherwise nothing.
std::optional<std::string> decode_declared_encoding(std::string_view bytes);

// The two bytes that close the declaration that opens `first_bytes` ("?>" in
// ASCII, 6F 6E in EBCDIC), or nothing when they open none as above.
std::optional<std::string_view> declaration_close(std::string_view first_bytes);

// The encoding that decode_declared_encoding would try for `bytes`, which need
// reach only past the declaration's end: its first close after "<?xml", or
// when the whole input has none, the first byte of either of the close's two.
std::optional<std::string> legacy_encoding_name(std::string_view bytes);

}  // namespace pelmot
