// How much of a run of bytes is UTF-8: for telling a UTF-8 document with a few
// stray bytes from one in a single-byte encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmot {

// Counts the bytes above 0x7F, and those of them in well-formed UTF-8
// sequences, over pieces of bytes given in order however they are cut (a
// sequence may straddle two pieces), and finds the first ill-formed sequence.
// An ill-formed sequence is a maximal subpart as Unicode defines it: a byte
// that leads no sequence, or a lead with the bytes that still fit it, cut short
// by a byte that does not or by the end of the bytes.
class Utf8Tally {
 public:
  // Takes the next piece.
  void add(std::string_view piece);
  // After the last piece: a sequence that the end cuts short is ill-formed.
  void finish();

  std::uint64_t high_bytes() const { return high_bytes_; }
  std::uint64_t well_formed_bytes() const { return well_formed_bytes_; }
  // Whether more than half of the bytes above 0x7F are in well-formed sequences.
  bool mostly_utf8() const { return well_formed_bytes_ > high_bytes_ - well_formed_bytes_; }
  // The offset of the first byte of the first ill-formed sequence, from 0.
  std::optional<std::uint64_t> first_ill_formed() const { return first_ill_formed_; }

 private:
  // Passes, from `i` on in a piece where no sequence is open, over ASCII and,
  // eight bytes at a time, over bytes above 0x7F that an ASCII byte follows
  // within the eight, each ill-formed alone (as in ISO-8859-1 text); returns
  // where a byte above 0x7F is to be looked at closer, or `size`.
  std::size_t skip(const unsigned char* bytes, std::size_t i, std::size_t size);
  void ill_formed_at(std::uint64_t offset) {
    if (!first_ill_formed_) first_ill_formed_ = offset;
  }

  std::uint64_t high_bytes_ = 0;
  std::uint64_t well_formed_bytes_ = 0;
  std::optional<std::uint64_t> first_ill_formed_;
  std::uint64_t offset_ = 0;  // of the next piece
  // The sequence begun and not yet complete: its lead's offset, its length,
  // the continuation bytes it still needs and the range the next one lies in.
  std::uint64_t lead_offset_ = 0;
  unsigned length_ = 0;
  unsigned needed_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
};

// The tally of `bytes` given whole.
Utf8Tally tally_utf8(std::string_view bytes);

}  // namespace pelmot
