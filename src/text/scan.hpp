// Finding the next delimiter: 16 bytes at a time where SSE2 is there.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string_view>

#include "text/xml_chars.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmot {

// The first position at or after `from` whose byte is one of `Cs`, or the end.
template <char... Cs>
[[gnu::always_inline]] inline std::size_t find_any_of(std::string_view s, std::size_t from) {
#if defined(__SSE2__)
  const auto hits = [&](std::size_t at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(Cs)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  if (s.size() >= 16) {
    for (; from + 16 <= s.size(); from += 16) {
      if (const unsigned mask = hits(from))
        return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
    if (from >= s.size()) return s.size();
    // The last block overlaps the previous one; bytes before `from` are shifted out.
    const std::size_t last = s.size() - 16;
    const unsigned mask = hits(last) >> (from - last);
    return mask != 0 ? from + static_cast<std::size_t>(std::countr_zero(mask)) : s.size();
  }
#endif
  while (from < s.size() && ((s[from] != Cs) && ...)) ++from;
  return from;
}

// When the 16 bytes at `from` hold a "<": its position, in `end`, and whether
// only XML whitespace comes before it, in `blank`. False when they hold none,
// or fewer than 16 bytes are left.
[[gnu::always_inline]] inline bool find_markup_in_block(std::string_view s, std::size_t from,
                                                        std::size_t& end, bool& blank) {
#if defined(__SSE2__)
  if (from + 16 > s.size()) return false;
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
  const auto lt =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('<'))));
  if (lt == 0) return false;
  const unsigned ws = whitespace_bits(block);
  const auto k = static_cast<unsigned>(std::countr_zero(lt));
  end = from + k;
  blank = (~ws & ((1u << k) - 1)) == 0;
  return true;
#else
  (void)s, (void)from, (void)end, (void)blank;
  return false;
#endif
}

// find_any_of with the XML whitespace (TAB, LF, CR, SPACE) added to `Cs`.
template <char... Cs>
[[gnu::always_inline]] inline std::size_t find_whitespace_or(std::string_view s, std::size_t from) {
  return find_any_of<'\t', '\n', '\r', ' ', Cs...>(s, from);
}

// The positions of the bytes `Cs` in a text, found 16 at a time for a walk
// that moves forward from one to the next. The last block looked at is kept:
// where they are dense, as in a start tag, several lie in one block.
template <char... Cs>
class Stops {
 public:
  explicit Stops(std::string_view s) : s_(s), block_(s.size() + 16) {}

  // The first position at or after `from` (at most the end) that holds one
  // of them, or the end.
  [[gnu::always_inline]] std::size_t find(std::size_t from) {
#if defined(__SSE2__)
    if (s_.size() >= 16) {
      for (;;) {
        // Unsigned: false when `from` lies before the block.
        if (from - block_ < 16) {
          const unsigned mask = mask_ >> (from - block_);
          if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
          from = block_ + 16;
        }
        if (from >= s_.size()) return s_.size();
        // The last block overlaps the one before it rather than pass the end.
        block_ = std::min(from, s_.size() - 16);
        mask_ = stops_in(block_);
      }
    }
#endif
    while (from < s_.size() && ((s_[from] != Cs) && ...)) ++from;
    return from;
  }

 private:
#if defined(__SSE2__)
  unsigned stops_in(std::size_t at) const {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + at));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(Cs)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#endif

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
#if defined(__SSE2__)
  if (from + 16 <= s.size()) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(quote))));
    if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
    from += 16;
  }
#endif
  return s.find(quote, from);
}

}  // namespace pelmot
