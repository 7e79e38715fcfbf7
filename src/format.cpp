#include "pelmot/format.hpp"
namespace pelmot {
std::string format(std::string_view text, const FormatOptions&) { return std::string(text); }
}
