// Marks the library's public functions. The library is static until 1.0; a
// shared library then exports these and keeps everything else internal.
#pragma once

#define PELMOT_API __attribute__((visibility("default")))
