// The library's version, from the header the build writes.
#include "pelmot/version.hpp"

#include "pelmot/pelmot.hpp"

namespace pelmot {

const char* version() noexcept { return PELMOT_VERSION; }

}  // namespace pelmot
