// The library's version, from the header the build writes.
#include "pelmot/pelmot.hpp"
#include "pelmot/version.hpp"

namespace pelmot {

const char* version() noexcept { return PELMOT_VERSION; }

}  // namespace pelmot
