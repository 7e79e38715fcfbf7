// pelmot: an XML pretty-printer and minifier.
#pragma once

#include "pelmot/format.hpp"
#include "pelmot/text.hpp"

namespace pelmot {
// The version of the library the program runs with, "MAJOR.MINOR.PATCH";
// PELMOT_VERSION in pelmot/version.hpp is that of the headers it was built with.
PELMOT_API const char* version() noexcept;
}  // namespace pelmot
