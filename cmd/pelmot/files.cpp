#include "files.hpp"
namespace pelmot {
std::optional<std::string> read_whole_file(const std::string&) { return std::nullopt; }
std::optional<std::string> read_standard_input() { return std::string(); }
bool write_string_to_file(const std::string&, std::string_view) { return false; }
}
