/*
 * Passes input bytes through unchanged as text and has simdjson check for well-formed UTF-8.
 */
#include "pelmot/text.hpp"
#include <simdjson.h>
namespace pelmot {
std::string decode_input(std::string bytes) { return bytes; }
std::string decode_lossy(std::string_view bytes) { return std::string(bytes); }
bool is_valid_utf8(std::string_view b) noexcept { return simdjson::validate_utf8(b.data(), b.size()); }
}
