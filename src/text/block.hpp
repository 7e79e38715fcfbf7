// Sixteen bytes of text at a time, told apart by value into bit masks: the
// one place with vector instructions. Where SSE2 is missing, or the build
// asks for it (PELMOT_SCALAR_BLOCKS), a plain loop gives the same masks, so
// that the code above runs the same way either way.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) && !defined(PELMOT_SCALAR_BLOCKS)
#include <emmintrin.h>
#define PELMOT_VECTOR_BLOCKS 1
#endif

namespace pelmot {

class Block {
 public:
  static constexpr std::size_t size = 16;

  // The 16 bytes from `at` on; all of them must be readable.
  [[gnu::always_inline]] static Block load(const char* at) {
    Block block;
#if defined(PELMOT_VECTOR_BLOCKS)
    block.bytes_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
#else
    std::memcpy(block.bytes_, at, size);
#endif
    return block;
  }

  // Bit i set when byte i is one of `Cs`.
  template <char... Cs>
  [[gnu::always_inline]] unsigned any_of() const {
#if defined(PELMOT_VECTOR_BLOCKS)
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes_, _mm_set1_epi8(Cs)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < size; ++i) {
      mask |= static_cast<unsigned>(((bytes_[i] == Cs) || ...)) << i;
    }
    return mask;
#endif
  }

  // Bit i set when byte i is `c`.
  [[gnu::always_inline]] unsigned equal_to(char c) const {
#if defined(PELMOT_VECTOR_BLOCKS)
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(c))));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < size; ++i) mask |= static_cast<unsigned>(bytes_[i] == c) << i;
    return mask;
#endif
  }

  // Bit i set when byte i is XML whitespace: TAB, LF, CR or SPACE.
  [[gnu::always_inline]] unsigned whitespace() const { return any_of<'\t', '\n', '\r', ' '>(); }

 private:
#if defined(PELMOT_VECTOR_BLOCKS)
  __m128i bytes_;
#else
  char bytes_[size];
#endif
};

}  // namespace pelmot
