#include "pelmot/text.hpp"
#include <cstdio>
namespace pelmot {
std::string_view encode_utf8(std::string_view text) { return text; }
void print_line(std::string text) { text.push_back('\n'); std::fwrite(text.data(), 1, text.size(), stdout); }
void print_error_line(std::string text) { text.push_back('\n'); std::fwrite(text.data(), 1, text.size(), stderr); }
}
