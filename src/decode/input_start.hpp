// What the first bytes of an input say about its encoding.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelmot {

struct InputStart {
  bool utf16 = false;          // else UTF-8 when the rest is well-formed
  bool little_endian = false;  // for UTF-16
  std::size_t text_start = 0;  // after a byte-order mark
};

// From the input's first bytes (all of it when shorter): a UTF-16 byte-order
// mark of either order, UTF-16 without one when the first character is "<" and
// the input has 4 bytes or more, a UTF-8 byte-order mark, else UTF-8 from the
// first byte.
InputStart read_input_start(std::string_view first_bytes);

}  // namespace pelmot
