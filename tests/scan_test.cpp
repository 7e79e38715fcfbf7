/*
 * Compares the block-wise scanners with plain searches over the same string. The nested loops vary
 * the text length up to 50, the place of the special byte and the starting offset, so that scans
 * start, hit and run out at each offset of a 16-byte block. The std::string searches return npos
 * when nothing matches, so expectations for scanners that return the length instead are clamped
 * with std::min.
 */
#include "text/scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/block.hpp"
#include "text/xml_chars.hpp"

namespace pelmot {
namespace {

// Each byte value at each place of a block, with the masks the bytes give.
TEST(Block, MasksAgreeWithTheBytes) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < Block::size; ++at) {
      std::string bytes(Block::size, 'a');
      bytes[at] = static_cast<char>(value);
      const Block block = Block::load(bytes.data());
      const char c = bytes[at];
      const unsigned bit = 1u << at;
      ASSERT_EQ(block.any_of<'<'>(), c == '<' ? bit : 0u) << value << " at " << at;
      ASSERT_EQ((block.any_of<'/', '>'>()), c == '/' || c == '>' ? bit : 0u) << value;
      // The filler is 'a', so a probed 'a' matches in all 16 places, 0xFFFF; another value matches
      // at its own place alone, such as 1 << 3 = 8 for place 3.
      ASSERT_EQ(block.equal_to(c), c == 'a' ? 0xFFFFu : bit) << value;
      ASSERT_EQ(block.whitespace(), is_xml_whitespace(c) ? bit : 0u) << value;
    }
  }
}

// Every length around the 16-byte blocks, every start and every place of one
// delimiter, against the plain search.
TEST(FindAnyOf, AgreesWithPlainSearchAroundBlockBoundaries) {
  for (std::size_t length = 0; length <= 50; ++length) {
    for (std::size_t hit = 0; hit <= length; ++hit) {
      std::string s(length, 'a');
      if (hit < length) s[hit] = '>';
      // Separates the two scanners: the first must pass over this newline, the whitespace one must
      // stop at it once from is beyond hit.
      if (hit + 3 < length) s[hit + 3] = '\n';
      for (std::size_t from = 0; from <= length; ++from) {
        const std::size_t expected = std::min(s.find_first_of(">/", from), length);
        ASSERT_EQ((find_any_of<'>', '/'>(s, from)), expected)
            << length << " " << hit << " " << from;
        const std::size_t expected_ws = std::min(s.find_first_of(">/\t\n\r ", from), length);
        ASSERT_EQ((find_whitespace_or<'>', '/'>(s, from)), expected_ws);
      }
    }
  }
}

TEST(FindAnyOf, BytesAboveAsciiAreNotDelimiters) {
  const std::string s = "\xC3\xA9\xE2\x80\x9C\xF0\x9F\x98\x80\xFF\x80 tail of the text";
  EXPECT_EQ((find_any_of<'<'>(s, 0)), s.size());
  EXPECT_EQ((find_whitespace_or<'<'>(s, 0)), s.find(' '));
}

// One NameStops walked forward, as a start tag is read, and a fresh one at
// each start, against the plain search; and find_quote, past the first block.
TEST(NameStops, AgreesWithPlainSearchAroundBlockBoundaries) {
  for (std::size_t length = 0; length <= 50; ++length) {
    for (std::size_t hit = 0; hit <= length; ++hit) {
      std::string s(length, 'a');
      if (hit < length) s[hit] = "=\t/>"[hit % 4];
      // 17 bytes further on is always in a later block, so walked has to move on from the block of
      // the first stop.
      if (hit + 17 < length) s[hit + 17] = ' ';
      // A quote does not stop a name; it is here for find_quote, whose result is npos, not the
      // length, when none follows.
      if (hit + 5 < length) s[hit + 5] = '"';
      NameStops walked(s);
      for (std::size_t from = 0; from <= length; ++from) {
        const std::size_t expected = std::min(s.find_first_of("\t\n\r /=>", from), length);
        ASSERT_EQ(walked.find(from), expected) << length << " " << hit << " " << from;
        ASSERT_EQ(NameStops(s).find(from), expected) << length << " " << hit << " " << from;
        ASSERT_EQ(find_quote(s, from, '"'), s.find('"', from)) << length << " " << hit;
      }
    }
  }
}

TEST(SkipWhitespaceBlocks, AgreesWithPlainSkipAroundBlockBoundaries) {
  for (std::size_t length = 0; length <= 50; ++length) {
    for (std::size_t hit = 0; hit <= length; ++hit) {
      std::string s;
      for (std::size_t k = 0; k < length; ++k) s += " \t\r\n"[k % 4];
      if (hit < length) s[hit] = hit % 2 == 0 ? 'x' : '\xC3';
      for (std::size_t from = 0; from <= length; ++from) {
        ASSERT_EQ(skip_whitespace_blocks(s, from), skip_whitespace(s, from))
            << length << " " << hit << " " << from;
      }
      // With hit == length no other byte was written, so the string is all whitespace, or empty at
      // length 0.
      ASSERT_EQ(is_empty_str(s), hit == length);
    }
  }
}

}  // namespace
}  // namespace pelmot
