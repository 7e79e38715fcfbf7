#include "legacy_encoding.hpp"
namespace pelmot {
std::optional<std::string> decode_declared_encoding(std::string_view) { return std::nullopt; }
}
