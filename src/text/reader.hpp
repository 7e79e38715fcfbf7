// A text or its bytes, read piece by piece.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>

namespace pelmot {

// Fills `buffer` with up to `size` bytes, continuing where the last call
// stopped; 0 at the end. Throws when they cannot be read.
using TextReader = std::function<std::size_t(char* buffer, std::size_t size)>;

// A reader of a text held in memory, which must outlive it.
inline TextReader text_reader(std::string_view text) {
  return [text](char* buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, text.size());
    std::copy_n(text.data(), n, buffer);
    text.remove_prefix(n);
    return n;
  };
}

}  // namespace pelmot
