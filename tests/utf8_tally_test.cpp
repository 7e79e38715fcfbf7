// Counting the UTF-8 in bytes that are not all UTF-8, given whole or in pieces.
#include "decode/utf8_tally.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelmot/text.hpp"

namespace pelmot {
namespace {

struct Counts {
  std::uint64_t high;
  std::uint64_t well_formed;
  std::optional<std::uint64_t> first_ill_formed;
  bool mostly_utf8;
};

void expect_counts(const Utf8Tally& tally, const Counts& expected, const std::string& label) {
  EXPECT_EQ(tally.high_bytes(), expected.high) << label;
  EXPECT_EQ(tally.well_formed_bytes(), expected.well_formed) << label;
  EXPECT_EQ(tally.first_ill_formed(), expected.first_ill_formed) << label;
  EXPECT_EQ(tally.mostly_utf8(), expected.mostly_utf8) << label;
}

// Every row given whole, in two pieces cut at each position, and a byte at a time.
TEST(Utf8Tally, CountsInPiecesAsWhole) {
  const std::string ascii(21, 'x');  // long enough to be skipped a word at a time
  const struct {
    std::string bytes;
    Counts counts;
  } cases[] = {
      {"", {0, 0, std::nullopt, false}},
      {ascii, {0, 0, std::nullopt, false}},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", {9, 9, std::nullopt, true}},
      {"\xEF\xBB\xBF<a>\xFF</a>", {4, 3, 6, true}},  // a byte-order mark and a stray byte
      {ascii + "\xC3\xA9" + ascii + "\xFF" + ascii, {3, 2, 44, true}},
      {"caf\xE9", {1, 0, 3, false}},
      // Pairs of ISO-8859-1 that happen to be UTF-8 among others that are not.
      {"\xC9\xA0 caf\xE9 na\xEFve \xE0 la", {5, 2, 6, false}},
      {"\xC3\xA9\xFF\xFF", {4, 2, 2, false}},  // half is not more than half
      {"\xC3\xA9\xC3\xA9\xFF\xFF\xFF", {7, 4, 4, true}},
      // Maximal subparts: bytes that lead nothing, second bytes out of range.
      {"\x80\xBF\xC0\xAF\xC1\xBF\xF5\x80\xFF", {9, 0, 0, false}},
      {"a\xE0\x80\x80", {3, 0, 1, false}},      // overlong
      {"a\xED\xA0\x80", {3, 0, 1, false}},      // surrogate
      {"a\xF0\x80\x80\x80", {4, 0, 1, false}},  // overlong
      {"a\xF4\x90\x80\x80", {4, 0, 1, false}},  // past U+10FFFF
      {"\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {14, 14, std::nullopt, true}},
      // Sequences cut short by ASCII, by another lead, by the end.
      {"\xE2\x82x\xC3\xA9", {4, 2, 0, false}},
      {"\xC3\xA9\xF0\x9F\x98\xC3\xA9", {7, 4, 2, true}},
      {"\xE0\xC3\xA9", {3, 2, 0, true}},  // a lead's range does not carry to the next
      {"\xC3\xA9\xC3\xA9 ab\xE2\x82", {6, 4, 7, true}},
      {"\xF0", {1, 0, 0, false}},
  };
  for (const auto& c : cases) {
    const std::string& bytes = c.bytes;
    expect_counts(tally_utf8(bytes), c.counts, ::testing::PrintToString(bytes));
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      Utf8Tally tally;
      tally.add(std::string_view(bytes).substr(0, cut));
      tally.add(std::string_view(bytes).substr(cut));
      tally.finish();
      expect_counts(tally, c.counts,
                    ::testing::PrintToString(bytes) + " cut at " + std::to_string(cut));
    }
    Utf8Tally tally;
    for (const char byte : bytes) tally.add(std::string_view(&byte, 1));
    tally.finish();
    expect_counts(tally, c.counts, ::testing::PrintToString(bytes) + " a byte at a time");
  }
}

// Over every string of up to four bytes drawn from the edges of the ranges
// that UTF-8 gives its bytes: well-formed throughout as the validator says,
// and else ill-formed first where the longest well-formed prefix ends. Placed
// among ASCII at each offset in an eight-byte word, it counts the same.
TEST(Utf8Tally, FindsTheFirstIllFormedSequenceAsTheValidatorDoes) {
  constexpr std::array<unsigned char, 21> edges = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                                   0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                                                   0xEC, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::string bytes;
  const auto check = [&] {
    const Utf8Tally tally = tally_utf8(bytes);
    const std::string label = ::testing::PrintToString(bytes);
    std::size_t prefix = bytes.size();
    while (!is_valid_utf8(std::string_view(bytes).substr(0, prefix))) --prefix;
    if (prefix == bytes.size()) {
      ASSERT_EQ(tally.first_ill_formed(), std::nullopt) << label;
      ASSERT_EQ(tally.well_formed_bytes(), tally.high_bytes()) << label;
    } else {
      ASSERT_EQ(tally.first_ill_formed(), prefix) << label;
    }
    for (std::size_t offset = 1; offset < 8; ++offset) {
      const Utf8Tally placed =
          tally_utf8(std::string(offset, 'x') + bytes + std::string(8 - offset, 'x'));
      ASSERT_EQ(placed.high_bytes(), tally.high_bytes()) << label << " at " << offset;
      ASSERT_EQ(placed.well_formed_bytes(), tally.well_formed_bytes()) << label << " at " << offset;
      ASSERT_EQ(placed.first_ill_formed(), tally.first_ill_formed()
                                               ? std::optional(*tally.first_ill_formed() + offset)
                                               : std::nullopt)
          << label << " at " << offset;
    }
  };
  for (std::size_t length = 1; length <= 4; ++length) {
    std::array<std::size_t, 4> digits{};
    bytes.assign(length, '\0');
    for (;;) {
      for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<char>(edges[digits[k]]);
      check();
      std::size_t k = 0;
      while (k < length && ++digits[k] == edges.size()) digits[k++] = 0;
      if (k == length) break;
    }
  }
}

}  // namespace
}  // namespace pelmot
