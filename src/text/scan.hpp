// Finding the next delimiter, a block of 16 bytes at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string_view>

#include "text/block.hpp"
#include "text/xml_chars.hpp"

namespace pelmot {

// The first position at or after `from` whose byte is one of `Cs`, or the end.
template <char... Cs>
[[gnu::always_inline]] inline std::size_t find_any_of(std::string_view s, std::size_t from) {
  const auto hits = [&](std::size_t at) {
    return Block::load(s.data() + at).template any_of<Cs...>();
  };
  if (s.size() >= Block::size) {
    for (; from + Block::size <= s.size(); from += Block::size) {
      if (const unsigned mask = hits(from))
        return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
    if (from >= s.size()) return s.size();
    // The last block overlaps the previous one; bytes before `from` are shifted out.
    const std::size_t last = s.size() - Block::size;
    const unsigned mask = hits(last) >> (from - last);
    return mask != 0 ? from + static_cast<std::size_t>(std::countr_zero(mask)) : s.size();
  }
  while (from < s.size() && ((s[from] != Cs) && ...)) ++from;
  return from;
}

// When the 16 bytes at `from` hold a "<": its position, in `end`, and whether
// only XML whitespace comes before it, in `blank`. False when they hold none,
// or fewer than 16 bytes are left.
[[gnu::always_inline]] inline bool find_markup_in_block(std::string_view s, std::size_t from,
                                                        std::size_t& end, bool& blank) {
  if (from + Block::size > s.size()) return false;
  const Block block = Block::load(s.data() + from);
  const unsigned lt = block.any_of<'<'>();
  if (lt == 0) return false;
  const auto k = static_cast<unsigned>(std::countr_zero(lt));
  end = from + k;
  blank = (~block.whitespace() & ((1u << k) - 1)) == 0;
  return true;
}

// find_any_of with the XML whitespace (TAB, LF, CR, SPACE) added to `Cs`.
template <char... Cs>
[[gnu::always_inline]] inline std::size_t find_whitespace_or(std::string_view s, std::size_t from) {
  return find_any_of<'\t', '\n', '\r', ' ', Cs...>(s, from);
}

// The positions of the bytes `Cs` in a text, found a block at a time for a
// walk that moves forward from one to the next. The last block looked at is
// kept: where they are dense, as in a start tag, several lie in one block.
template <char... Cs>
class Stops {
 public:
  explicit Stops(std::string_view s) : s_(s), block_(s.size() + Block::size) {}

  // The first position at or after `from` (at most the end) that holds one
  // of them, or the end.
  [[gnu::always_inline]] std::size_t find(std::size_t from) {
    if (s_.size() >= Block::size) {
      for (;;) {
        // Unsigned: false when `from` lies before the block.
        if (from - block_ < Block::size) {
          const unsigned mask = mask_ >> (from - block_);
          if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
          from = block_ + Block::size;
        }
        if (from >= s_.size()) return s_.size();
        // The last block overlaps the one before it rather than pass the end.
        block_ = std::min(from, s_.size() - Block::size);
        mask_ = Block::load(s_.data() + block_).template any_of<Cs...>();
      }
    }
    while (from < s_.size() && ((s_[from] != Cs) && ...)) ++from;
    return from;
  }

 private:
  std::string_view s_;
  std::size_t block_;  // where the block of mask_ starts; past the end before the first
  unsigned mask_ = 0;
};

// The bytes that end a name in a start tag: TAB, LF, CR, SPACE, "/", "=" and ">".
using NameStops = Stops<'\t', '\n', '\r', ' ', '/', '=', '>'>;

// The first `quote` at or after `from`, or npos. Attribute values are mostly
// short: the first 16 bytes are looked at in line.
[[gnu::always_inline]] inline std::size_t find_quote(std::string_view s, std::size_t from,
                                                     char quote) {
  if (from + Block::size <= s.size()) {
    const unsigned mask = Block::load(s.data() + from).equal_to(quote);
    if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
    from += Block::size;
  }
  return s.find(quote, from);
}

}  // namespace pelmot
