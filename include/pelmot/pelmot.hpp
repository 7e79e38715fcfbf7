// pelmot: an XML pretty-printer and minifier.
#pragma once

#include "pelmot/format.hpp"
#include "pelmot/text.hpp"

namespace pelmot {
inline constexpr const char* version = "0.1.10";
}
