#include "decode/utf8_tally.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace pelmot {
namespace {

// The sequence that a byte above 0x7F leads: its length, 0 when it leads none,
// and the range of its second byte, which excludes overlong forms, surrogates
// and code points past U+10FFFF. No default member initializers: g++ 12 at -O1
// and above reads zeros for them in a table built as below.
struct Lead {
  unsigned char length;
  unsigned char low;
  unsigned char high;
};

constexpr std::array<Lead, 256> leads = [] {
  std::array<Lead, 256> table{};
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const unsigned char length = byte < 0xC2   ? 0
                                 : byte < 0xE0 ? 2
                                 : byte < 0xF0 ? 3
                                 : byte < 0xF5 ? 4
                                               : 0;
    table[byte] = Lead{length, 0x80, 0xBF};
  }
  table[0xE0].low = 0xA0;
  table[0xED].high = 0x9F;
  table[0xF0].low = 0x90;
  table[0xF4].high = 0x8F;
  return table;
}();

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t Utf8Tally::skip(const unsigned char* bytes, std::size_t i, std::size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      const std::uint64_t high = word & high_bits;
      // A byte above 0x7F that another follows, or that is last, may lead a
      // sequence.
      if (((high & (high << 8)) | (high >> 63)) != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      }
      // The number of bytes above 0x7F, summed in the top byte.
      high_bytes_ += ((high >> 7) * 0x0101010101010101) >> 56;
      if (!first_ill_formed_ && high != 0) {
        first_ill_formed_ = offset_ + i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      }
    }
  }
  while (i < size && bytes[i] < 0x80) ++i;
  return i;
}

void Utf8Tally::add(std::string_view piece) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  std::size_t i = 0;
  // A sequence that an earlier piece began.
  for (; needed_ > 0 && i < size; ++i) {
    if (bytes[i] < low_ || bytes[i] > high_) {
      ill_formed_at(lead_offset_);
      needed_ = 0;
      break;
    }
    ++high_bytes_;
    low_ = 0x80;
    high_ = 0xBF;
    if (--needed_ == 0) well_formed_bytes_ += length_;
  }
  for (;;) {
    i = skip(bytes, i, size);
    if (i == size) break;
    const Lead lead = leads[bytes[i]];
    // The bytes from i on that still fit the sequence: its maximal subpart
    // when it is ill-formed.
    std::size_t fit = 1;
    if (lead.length > 1 && i + 1 < size && bytes[i + 1] >= lead.low && bytes[i + 1] <= lead.high) {
      fit = 2;
      while (fit < lead.length && i + fit < size && is_continuation(bytes[i + fit])) ++fit;
    }
    high_bytes_ += fit;
    if (fit == lead.length) {
      well_formed_bytes_ += fit;
    } else if (lead.length > 0 && i + fit == size) {
      // Cut by the end of the piece: the next one goes on with it.
      lead_offset_ = offset_ + i;
      length_ = lead.length;
      needed_ = lead.length - static_cast<unsigned>(fit);
      low_ = fit == 1 ? lead.low : 0x80;
      high_ = fit == 1 ? lead.high : 0xBF;
    } else {
      ill_formed_at(offset_ + i);
    }
    i += fit;
  }
  offset_ += size;
}

void Utf8Tally::finish() {
  if (needed_ == 0) return;
  ill_formed_at(lead_offset_);
  needed_ = 0;
}

Utf8Tally tally_utf8(std::string_view bytes) {
  Utf8Tally tally;
  tally.add(bytes);
  tally.finish();
  return tally;
}

}  // namespace pelmot
