#include "decode/utf8_tally.hpp"

#include <cstddef>
#include <cstring>

namespace pelmot {
namespace {

// The end of the run of ASCII bytes from `i` on, found eight bytes at a time.
std::size_t skip_ascii(const unsigned char* bytes, std::size_t i, std::size_t size) {
  constexpr std::uint64_t high_bits = 0x8080808080808080;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if ((word & high_bits) != 0) break;
  }
  while (i < size && bytes[i] < 0x80) ++i;
  return i;
}

}  // namespace

void Utf8Tally::add(std::string_view piece) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char byte = bytes[i];
    if (needed_ > 0) {
      // A byte that does not continue the sequence ends it short and is then
      // taken on its own.
      if (byte < low_ || byte > high_) {
        ill_formed_at_lead();
        continue;
      }
      ++high_bytes_;
      ++i;
      low_ = 0x80;
      high_ = 0xBF;
      if (--needed_ == 0) well_formed_bytes_ += length_;
      continue;
    }
    if (byte < 0x80) {
      i = skip_ascii(bytes, i, size);
      continue;
    }
    ++high_bytes_;
    lead_offset_ = offset_ + i;
    ++i;
    // The range of the second byte: no overlong form, surrogate or code
    // point past U+10FFFF.
    low_ = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
    high_ = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length_ = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length_ = 3;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length_ = 4;
    } else {
      ill_formed_at_lead();  // a byte that leads no sequence
      continue;
    }
    needed_ = length_ - 1;
  }
  offset_ += size;
}

void Utf8Tally::finish() {
  if (needed_ > 0) ill_formed_at_lead();
}

Utf8Tally tally_utf8(std::string_view bytes) {
  Utf8Tally tally;
  tally.add(bytes);
  tally.finish();
  return tally;
}

}  // namespace pelmot
