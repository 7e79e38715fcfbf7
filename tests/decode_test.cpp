// Input bytes to text and text to output bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.hpp"
#include "decode/code_points.hpp"
#include "pelmot/format.hpp"
#include "pelmot/text.hpp"

namespace pelmot {
namespace {

// "3C 00 61" -> the three bytes.
std::string bytes(std::string_view hex) {
  // Spaces are skipped one at a time, and anything else is read as a two-digit pair, so rows may
  // space the pairs freely but must not split one. An empty string gives no bytes.
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // std::stoi throws when the pair does not start with a hex digit, which fails the test instead
    // of passing a wrong byte on. The cast keeps the low eight bits: "E9" is 233 and becomes the
    // byte E9 even where char is signed.
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The bytes as "3C 00 61", so a mismatch is readable.
std::string hex(std::string_view data) {
  std::string out;
  // Room for the longest piece: a space, two digits and the terminating NUL.
  char piece[4];
  // The bytes are taken as unsigned char because a negative char would be widened with its sign
  // and E9 would print as FFFFFFE9.
  for (unsigned char c : data) {
    // Only the first byte goes without a space, since out is still empty then.
    std::snprintf(piece, sizeof piece, out.empty() ? "%02X" : " %02X", c);
    out += piece;
  }
  return out;
}

// Rows are hex on both sides; the expected side is normalised the same way.
using HexCase = std::pair<std::string_view, std::string_view>;

// The surrogate rows can be worked out by hand: FF FE 3D D8 00 DE holds the little-endian units
// D83D and DE00, so the code point is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, in UTF-8 F0 9F 98
// 80. With the final pair cut to the single byte 41, the high surrogate is left alone and gives
// one U+FFFD, and the odd byte gives nothing.
TEST(DecodeInput, ChoosesEncodingFromFirstBytes) {
  const std::vector<HexCase> cases = {
      // UTF-8, with and without byte-order mark.
      {"", ""},
      {"3C 61 2F 3E", "3C 61 2F 3E"},
      {"EF BB BF 3C 61 2F 3E", "3C 61 2F 3E"},
      {"EF BB BF", ""},
      {"EF BB BF EF BB BF 3C", "EF BB BF 3C"},  // only the first mark is dropped
      {"3C 61 EF BB BF", "3C 61 EF BB BF"},     // a later U+FEFF stays
      {"C3 A9 E2 82 AC F0 9F 98 80", "C3 A9 E2 82 AC F0 9F 98 80"},
      // UTF-16 with byte-order mark, either order.
      {"FF FE", ""},
      {"FE FF", ""},
      {"FE FF 00 3C 00 61", "3C 61"},
      {"FF FE 3C 00 61 00", "3C 61"},
      {"FF FE 3C 00 61", "3C"},  // odd final byte dropped
      {"FE FF 00 3C 00", "3C"},
      {"FF FE FF FE 3C 00", "EF BB BF 3C"},
      {"FF FE 00 00 3C 00 00 00", "00 3C 00"},  // UTF-32 read as UTF-16
      {"FF FE 7F 00 80 00 FF 07 00 08 FF D7 00 E0 FF FF",
       "7F C2 80 DF BF E0 A0 80 ED 9F BF EE 80 80 EF BF BF"},
      // Surrogates: pairs combine, every unpaired one becomes U+FFFD.
      {"FF FE 3D D8 00 DE", "F0 9F 98 80"},
      {"FE FF D8 3D DE 00", "F0 9F 98 80"},
      {"FF FE 00 D8 00 DC FF DB FF DF", "F0 90 80 80 F4 8F BF BF"},
      {"FF FE 3D D8", "EF BF BD"},
      {"FF FE 3D D8 41", "EF BF BD"},
      {"FF FE 00 DE 3C 00", "EF BF BD 3C"},
      {"FF FE 00 DC 00 DC", "EF BF BD EF BF BD"},
      {"FF FE 3D D8 3D D8 00 DE", "EF BF BD F0 9F 98 80"},
      {"FF FE 3D D8 41 00", "EF BF BD 41"},
      // UTF-16 without byte-order mark: "<" first, at least four bytes.
      {"3C 00 61 00", "3C 61"},
      {"00 3C 00 61", "3C 61"},
      {"3C 00 E9 00 FF", "3C C3 A9"},
      {"3C 00 AC 20", "3C E2 82 AC"},
      {"3C 00", "3C 00"},
      {"3C 00 61", "3C 00 61"},
      {"00 3C 00", "00 3C 00"},
      {"20 00 3C 00", "20 00 3C 00"},
      // Not well-formed UTF-8: the whole input as ISO-8859-1, from byte 0.
      {"63 61 66 E9", "63 61 66 C3 A9"},
      {"C3 A9 FF", "C3 83 C2 A9 C3 BF"},
      {"EF BB BF 3C E9", "C3 AF C2 BB C2 BF 3C C3 A9"},
      {"EF BB", "C3 AF C2 BB"},
      {"80", "C2 80"},
      {"FF", "C3 BF"},
      {"ED A0 80", "C3 AD C2 A0 C2 80"},
      {"C0 80", "C3 80 C2 80"},
      {"F4 90 80 80", "C3 B4 C2 90 C2 80 C2 80"},
      {"3C 61 3E C3", "3C 61 3E C3 83"},
  };
  // Comparing as hex keeps NULs and ill-formed bytes readable in a failure message.
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(hex(decode_input(bytes(input))), hex(bytes(expected))) << "input " << input;
}

// The bytes 80 and 93 cannot start a UTF-8 sequence, so the input is not well-formed UTF-8 and the
// declared name decides: in windows-1252 they are U+20AC and U+201C. As ISO-8859-1 they would be
// control characters. The declaration itself comes through unchanged, old label included; decoding
// does not rewrite it.
TEST(DecodeInput, ReadsDeclaredLegacyEncoding) {
  const std::string declaration = R"(<?xml version="1.0" encoding="windows-1252"?>)";
  EXPECT_EQ(decode_input(declaration + "<p>\x80\x93</p>"),
            declaration + "<p>\xE2\x82\xAC\xE2\x80\x9C</p>");
}

TEST(DecodeInput, ReadsDeclarationInEbcdic) {
  // <?xml version="1.0" encoding="IBM-1141" ?> LF <test attr="ÄÖÜ" /> LF, in IBM-1141.
  const std::string document = bytes(
      "4C 6F A7 94 93 40 A5 85 99 A2 89 96 95 7E 7F F1 4B F0 7F 40 85 95 83 96 84 89 95 87 7E 7F"
      " C9 C2 D4 60 F1 F1 F4 F1 7F 40 6F 6E 25"
      " 4C A3 85 A2 A3 40 81 A3 A3 99 7E 7F 4A E0 5A 7F 40 61 6E 25");
  // Formatting after decoding shows that the declaration was really read as text: its label is not
  // UTF-8, so the writer replaces it. The line feed that ends the document is not in the result.
  EXPECT_EQ(format(decode_input(document), FormatOptions{}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<test attr=\"ÄÖÜ\"></test>");

  // In the two ISO-8859-1 rows each byte from 80 up becomes the code point of the same number,
  // hence two UTF-8 bytes: A7 turns into C2 A7.
  const std::vector<HexCase> cases = {
      // A code page iconv does not know: ISO-8859-1.
      {"4C 6F A7 94 93 40 85 95 83 96 84 89 95 87 7E 7F A7 60 95 96 95 85 7F 6F 6E",
       "4C 6F C2 A7 C2 94 C2 93 40 C2 85 C2 95 C2 83 C2 96 C2 84 C2 89 C2 95 C2 87 7E 7F C2 A7 60"
       " C2 95 C2 96 C2 95 C2 85 7F 6F 6E"},
      // A byte-order mark rules the declaration out; the bytes, mark included,
      // are ISO-8859-1.
      {"EF BB BF 4C 6F A7 94 93 40 85 95 83 96 84 89 95 87 7E 7F C9 C2 D4 F0 F3 F7 7F 6F 6E",
       "C3 AF C2 BB C2 BF 4C 6F C2 A7 C2 94 C2 93 40 C2 85 C2 95 C2 83 C2 96 C2 84 C2 89 C2 95"
       " C2 87 7E 7F C3 89 C3 82 C3 94 C3 B0 C3 B3 C3 B7 7F 6F 6E"},
      // UTF-8 is decided first, whatever code page the declaration names.
      {"3C 3F 78 6D 6C 20 65 6E 63 6F 64 69 6E 67 3D 27 49 42 4D 30 33 37 27 3F 3E C2 A2",
       "3C 3F 78 6D 6C 20 65 6E 63 6F 64 69 6E 67 3D 27 49 42 4D 30 33 37 27 3F 3E C2 A2"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(hex(decode_input(bytes(input))), hex(bytes(expected))) << "input " << input;
}

TEST(DecodeInput, KeepsBufferOfValidUtf8) {
  // Long enough to live on the heap with common string implementations. A short string kept inside
  // the object would be copied by a move, and the pointers would differ.
  std::string input(1000, 'x');
  // Three ASCII bytes and one two-byte character, which makes 1005 bytes with the 1000 above. The
  // character means the text is not plain ASCII.
  input.insert(0, "<a>\xC3\xA9");
  // Taken after the insertion, which may move the text to a new buffer.
  const char* data = input.data();
  const std::string text = decode_input(std::move(input));
  EXPECT_EQ(text.data(), data);
  EXPECT_EQ(text.size(), 1005u);
}

// The caller passes the byte order and the offset of the first unit, here 2 to step over a mark.
// The same bytes 3C 00 are "<" as little-endian but U+3C00 as big-endian. A final byte without a
// partner gives nothing, even when it is the whole input.
TEST(DecodeUtf16, StartAndByteOrder) {
  struct Case {
    std::string_view input;
    std::size_t start;
    bool little_endian;
    std::string_view expected;
  };
  const Case cases[] = {
      {"3C 00", 0, true, "3C"},  {"3C 00", 0, false, "E3 B0 80"},  // U+3C00
      {"00 3C", 0, false, "3C"}, {"FF FE 3C 00", 2, true, "3C"},  {"FE FF 00 3C", 2, false, "3C"},
      {"FF FE", 2, true, ""},    {"FF FE 3C", 2, true, ""},       {"41", 0, true, ""},
      {"", 0, true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(decode_utf16(bytes(c.input), c.start, c.little_endian)), hex(bytes(c.expected)))
        << c.input << " from " << c.start << (c.little_endian ? " LE" : " BE");
}

// The rows stand on both sides of each change of length: 7F and 80, 7FF and 800, FFFF and 10000.
// D7FF and E000 enclose the surrogates, which have no row.
TEST(Utf8Push, EncodingLengthBoundaries) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {0x0, "00"},
      {0x41, "41"},
      {0x7F, "7F"},
      {0x80, "C2 80"},
      {0xE9, "C3 A9"},
      {0x7FF, "DF BF"},
      {0x800, "E0 A0 80"},
      {0xD7FF, "ED 9F BF"},
      {0xE000, "EE 80 80"},
      {0xFEFF, "EF BB BF"},
      {0xFFFF, "EF BF BF"},
      {0x10000, "F0 90 80 80"},
      {0x1F600, "F0 9F 98 80"},
      {0x10FFFF, "F4 8F BF BF"},
  };
  for (const auto& [code_point, expected] : cases) {
    std::string buffer = "x";  // appended to, not replaced
    push_utf8(buffer, code_point);
    // The hex of the "x" already in the buffer, with the space that separates it from the bytes
    // pushed.
    std::string want = "78 ";
    want += hex(bytes(expected));
    // The cast makes the stream print a number in hex; C++20 deletes the char32_t overload for
    // narrow streams.
    EXPECT_EQ(hex(buffer), want) << std::hex << static_cast<unsigned>(code_point);
  }
}

// One U+FFFD stands for the longest start of a sequence that could still have become valid. F0 9F
// 98 41 loses only its last byte, so the three before it give one mark and 41 survives. In E0 80
// 80 the second byte can never follow E0, so each of the three bytes gives its own.
TEST(LossyDecode, ReplacesMaximalSubparts) {
  struct Case {
    std::string_view input;
    std::string_view expected;
    bool valid;  // is_valid_utf8 of the input
  };
  // The flag is needed beside the expected bytes: EF BF BD is valid input that decodes to itself,
  // so a U+FFFD in the result does not prove that anything was replaced.
  const Case cases[] = {
      {"", "", true},
      {"41 00 7F", "41 00 7F", true},
      {"C2 80", "C2 80", true},
      {"C3 A9", "C3 A9", true},
      {"DF BF", "DF BF", true},
      {"E0 A0 80", "E0 A0 80", true},
      {"ED 9F BF", "ED 9F BF", true},
      {"EE 80 80", "EE 80 80", true},
      {"EF BF BD", "EF BF BD", true},
      {"F0 9F 98 80", "F0 9F 98 80", true},
      {"F4 8F BF BF", "F4 8F BF BF", true},
      {"C3", "EF BF BD", false},
      {"E2 82 41", "EF BF BD 41", false},
      {"E0 80 80", "EF BF BD EF BF BD EF BF BD", false},
      {"E0 9F 80", "EF BF BD EF BF BD EF BF BD", false},
      {"E0 A0", "EF BF BD", false},
      {"ED A0 80", "EF BF BD EF BF BD EF BF BD", false},
      {"61 ED BF BF 62", "61 EF BF BD EF BF BD EF BF BD 62", false},
      {"F0 9F 98", "EF BF BD", false},
      {"F0 9F 98 41", "EF BF BD 41", false},
      {"F0 8F BF BF", "EF BF BD EF BF BD EF BF BD EF BF BD", false},
      {"F4 90 80 80", "EF BF BD EF BF BD EF BF BD EF BF BD", false},
      {"F5 80", "EF BF BD EF BF BD", false},
      {"C0 80", "EF BF BD EF BF BD", false},
      {"C1 BF", "EF BF BD EF BF BD", false},
      {"80 80 41", "EF BF BD EF BF BD 41", false},
      {"FF 41", "EF BF BD 41", false},
      {"66 FF", "66 EF BF BD", false},
      {"C3 C3 A9", "EF BF BD C3 A9", false},
      {"E1 80 E1 80 80", "EF BF BD E1 80 80", false},
  };
  for (const auto& c : cases) {
    const std::string input = bytes(c.input);
    EXPECT_EQ(hex(decode_lossy(input)), hex(bytes(c.expected))) << "input " << c.input;
    EXPECT_EQ(is_valid_utf8(input), c.valid) << "input " << c.input;
  }
}

TEST(Utf8Encode, ValidTextIsItsOwnBytes) {
  std::string long_text;
  // 2100 bytes of three-byte characters. Offsets such as 1024 = 3 × 341 + 1 fall inside a
  // character, so work done in blocks of such a size would meet split sequences.
  for (int i = 0; i < 700; ++i) long_text += "\xE2\x82\xAC";
  // The row with a NUL gives its length, as the constructor from a plain literal would stop at the
  // NUL and leave only "<".
  const std::vector<std::string> cases = {
      "",
      "<a/>",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "a\n",
      "\xEF\xBB\xBF<",
      std::string("<\0>", 3),
      long_text,
  };
  for (const auto& text : cases) EXPECT_EQ(hex(encode_utf8(text)), hex(text));
}

TEST(Utf8EncodeDeathTest, IllFormedTextAborts) {
  // An encoded surrogate (U+D800) and a sequence cut off after its lead byte. Both must end with
  // the same message, although only the first holds a surrogate.
  const std::string surrogate = "\xED\xA0\x80", truncated = "a\xC3";
  // EXPECT_DEATH runs the statement in a child process and matches the text against what that
  // process writes to stderr, so the abort does not end the test run.
  EXPECT_DEATH(static_cast<void>(encode_utf8(surrogate)), "invalid surrogate pair");
  EXPECT_DEATH(static_cast<void>(encode_utf8(truncated)), "invalid surrogate pair");
}

}  // namespace
}  // namespace pelmot
