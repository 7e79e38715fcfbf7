#include "decode/legacy_encoding.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmot {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct Case {
  std::string_view input;
  std::optional<std::string> expected;
};

// UTF-8 `text` in `code_page`, converted whole by iconv.
std::string encode(std::string_view text, const char* code_page) {
  iconv_t cd = iconv_open(code_page, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << code_page;
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* next = out.data();
  std::size_t out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &next, &out_left), static_cast<std::size_t>(-1)) << text;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// ASCII text in EBCDIC.
std::string ebcdic(std::string_view text) { return encode(text, "IBM037"); }

// "<?xml" in EBCDIC.
constexpr std::string_view ebcdic_open = "\x4C\x6F\xA7\x94\x93";

void check(const Case& c) {
  SCOPED_TRACE(testing::Message() << "input: " << testing::PrintToString(std::string(c.input)));
  EXPECT_EQ(decode_declared_encoding(c.input), c.expected);
}

TEST(LegacyEncoding, DecodesDocumentsInTheDeclaredEncoding) {
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><p>\x80\x93</p>",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><p>€“</p>"},
      {"<?xml version=\"1.0\" encoding=\"EUC-JP\"?><p>\xB5\xFE</p>",
       "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><p>京</p>"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><p>\x8B\x9E\x93\x73</p>",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><p>京都</p>"},
      {"<?xml version='1.0' encoding='KOI8-R'?><p>\xF0\xD2\xC9\xD7\xC5\xD4</p>",
       "<?xml version='1.0' encoding='KOI8-R'?><p>Привет</p>"},
      {"<?xml encoding=\"ISO-8859-1\"?><p>\xE9</p>", "<?xml encoding=\"ISO-8859-1\"?><p>é</p>"},
      // Stateful: shifts into JIS X 0208 and back.
      {"<?xml encoding=\"ISO-2022-JP\"?><p>\x1B$B5~\x1B(B</p>",
       "<?xml encoding=\"ISO-2022-JP\"?><p>京</p>"},
      // A Unicode encoding outside the excluded families.
      {"<?xml encoding=\"UTF-7\"?><p>+AKM-</p>", "<?xml encoding=\"UTF-7\"?><p>£</p>"},
      // NUL bytes are ordinary characters.
      {"<?xml encoding=\"windows-1252\"?><p>\0\x80</p>"sv,
       "<?xml encoding=\"windows-1252\"?><p>\0€</p>"s},
  };
  for (const Case& c : cases) check(c);
}

TEST(LegacyEncoding, ReadsTheEncodingLikeTheTokenizerReadsPseudoAttributes) {
  const Case cases[] = {
      {"<?xml\tencoding = \"windows-1252\" ?>\x80", "<?xml\tencoding = \"windows-1252\" ?>€"},
      {"<?xml\nencoding=windows-1252 ?>\x80", "<?xml\nencoding=windows-1252 ?>€"},
      {"<?xml\rencoding=windows-1252?>\x80", "<?xml\rencoding=windows-1252?>€"},
      // No space is needed after a quoted value.
      {"<?xml version=\"1.0\"encoding=\"windows-1252\"?>\x80",
       "<?xml version=\"1.0\"encoding=\"windows-1252\"?>€"},
      // A name without "=" is dropped.
      {"<?xml standalone encoding=\"windows-1252\"?>\x80",
       "<?xml standalone encoding=\"windows-1252\"?>€"},
      // An unclosed quote runs to the end of the declaration.
      {"<?xml encoding=\"windows-1252?>\x80", "<?xml encoding=\"windows-1252?>€"},
      // Without "?>" the declaration ends at the first "?" or ">".
      {"<?xml encoding=\"windows-1252\"><p>\x80</p>", "<?xml encoding=\"windows-1252\"><p>€</p>"},
      {"<?xml version=\"1>0\" encoding=\"windows-1252\"?>\x80",
       "<?xml version=\"1>0\" encoding=\"windows-1252\"?>€"},
      {"<?xml version=\"1>0\" encoding=\"windows-1252\">\x80", std::nullopt},
      {"<?xml version=\"1.0\"? encoding=\"windows-1252\">\x80", std::nullopt},
      // The first pair named "encoding" counts.
      {"<?xml encoding=\"windows-1252\" encoding=\"KOI8-R\"?>\xC1",
       "<?xml encoding=\"windows-1252\" encoding=\"KOI8-R\"?>Á"},
      {"<?xml encoding=\"UTF-8\" encoding=\"windows-1252\"?>\x80", std::nullopt},
      // Names compare exactly; quoted values hide what they contain.
      {"<?xml Encoding=\"windows-1252\"?>\x80", std::nullopt},
      {"<?xml version=\"encoding=windows-1252\"?>\x80", std::nullopt},
      // Only the declaration counts.
      {"<?xml version=\"1.0\"?><p encoding=\"windows-1252\">\x80</p>", std::nullopt},
      {"<?xml encoding=?>\x80", std::nullopt},
      {"<?xml encoding=\"\"?>\x80", std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

TEST(LegacyEncoding, NeedsADeclarationThatOpensTheInput) {
  const Case cases[] = {
      {"", std::nullopt},
      {"<p>\x80</p>", std::nullopt},
      {"<?xml", std::nullopt},
      {"<?xml?>\x80", std::nullopt},
      {"<?xmlencoding=\"windows-1252\"?>\x80", std::nullopt},
      {"<?XML encoding=\"windows-1252\"?>\x80", std::nullopt},
      {" <?xml encoding=\"windows-1252\"?>\x80", std::nullopt},
      {"<?xml version=\"1.0\"?><p>\x80</p>", std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

TEST(LegacyEncoding, LeavesUnicodeEncodingsToTheCaller) {
  // Well-formed UTF-8 that iconv would accept under its UTF-8 names.
  for (std::string_view name : {"UTF-8", "utf8", "Utf_8", "UTF-16", "UTF-16LE", "utf_16be",
                                "UTF-32", "UCS-2", "ucs4", "UCS-4LE"}) {
    check({"<?xml encoding=\"" + std::string(name) + "\"?><p>é</p>", std::nullopt});
  }
}

TEST(LegacyEncoding, RejectsWhatDoesNotConvertCleanly) {
  const Case cases[] = {
      // 81 is undefined in windows-1252.
      {"<?xml encoding=\"windows-1252\"?><p>\x80\x81</p>", std::nullopt},
      // Truncated double-byte characters.
      {"<?xml encoding=\"EUC-JP\"?><p>\xB5", std::nullopt},
      {"<?xml encoding=\"Shift_JIS\"?><p>\x8B", std::nullopt},
      {"<?xml encoding=\"no-such-encoding\"?><p>\x80</p>", std::nullopt},
      {"<?xml encoding=\"windows-1252\0x\"?><p>\x80</p>"sv, std::nullopt},
      // Converts, but the result no longer begins with "<?xml".
      {"<?xml encoding=\"IBM037\"?><p>\x80</p>", std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

TEST(LegacyEncoding, ReadsADeclarationInEbcdic) {
  struct EbcdicCase {
    std::string input;
    std::optional<std::string> expected;
  };
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"IBM-1141\" ?>\n<test attr=\"ÄÖÜ\" />\n";
  std::vector<EbcdicCase> cases = {
      {encode(document, "IBM-1141"), document},
      // Whitespace separates pseudo-attributes as in ASCII.
      {ebcdic("<?xml version='1.0'") + "\x15" + ebcdic("encoding='IBM037'") + "\x05" +
           ebcdic("?><p/>"),
       "<?xml version='1.0'\u0085encoding='IBM037'\t?><p/>"},
      // No whitespace byte after "<?xml": no declaration.
      {std::string(ebcdic_open) + ebcdic("encoding='IBM037'?><p/>"), std::nullopt},
      {std::string(ebcdic_open) + "\x41" + ebcdic("encoding='IBM037'?><p/>"), std::nullopt},
      {std::string(ebcdic_open), std::nullopt},
      // The declaration ends as in ASCII: at "?>", else at the first "?" or ">".
      {ebcdic("<?xml encoding='IBM037'><p/>"), "<?xml encoding='IBM037'><p/>"},
      {ebcdic("<?xml version='1>0' encoding='IBM037'?><p/>"),
       "<?xml version='1>0' encoding='IBM037'?><p/>"},
      {ebcdic("<?xml version='1>0' encoding='IBM037'><p/>"), std::nullopt},
      {ebcdic("<?xml version='1.0'?><p encoding='IBM037'/>"), std::nullopt},
      // Stateful: shifts into double-byte characters and back, or ends inside one.
      {ebcdic("<?xml encoding='IBM939'?><p>") + "\x0E\x45\x41\x0F" + ebcdic("</p>"),
       "<?xml encoding='IBM939'?><p>一</p>"},
      {ebcdic("<?xml encoding='IBM939'?><p>") + "\x0E\x45", std::nullopt},
      // Unknown, not clean, or a result that does not begin with "<?xml".
      {ebcdic("<?xml encoding='no-such-code-page'?><p/>"), std::nullopt},
      {ebcdic("<?xml encoding='IBM424'?><p>") + "\x70" + ebcdic("</p>"), std::nullopt},
      {ebcdic("<?xml encoding='IBM930'?><p/>"), std::nullopt},  // Katakana: no lowercase "xml"
      {ebcdic("<?xml encoding='ISO-8859-1'?><p/>"), std::nullopt},
      {ebcdic("<?xml encoding='UTF-16'?><p/>"), std::nullopt},
  };
  // Every EBCDIC whitespace byte opens the declaration; the text has iconv's
  // reading of it (NEL for 15).
  const std::string rest = "encoding=\"IBM-1141\"?><p>Ä</p>";
  const std::pair<std::string_view, std::string_view> spaces[] = {
      {"\x40", " "}, {"\x05", "\t"}, {"\x0D", "\r"}, {"\x25", "\n"}, {"\x15", "\u0085"}};
  for (const auto& [byte, space] : spaces) {
    cases.push_back({std::string(ebcdic_open) + std::string(byte) + encode(rest, "IBM-1141"),
                     "<?xml" + std::string(space) + rest});
  }
  for (const EbcdicCase& c : cases) check({c.input, c.expected});
}

TEST(LegacyEncoding, ConvertsLongInputWhole) {
  const std::string head = "<?xml encoding=\"EUC-JP\"?>";
  std::string bytes = head;
  std::string text = head;
  for (int i = 0; i < 100000; ++i) {
    bytes +=
        "\xB5\xFE"
        "a";
    text += "京a";
  }
  EXPECT_EQ(decode_declared_encoding(bytes), text);
  bytes += '\xB5';
  EXPECT_EQ(decode_declared_encoding(bytes), std::nullopt);
}

}  // namespace
}  // namespace pelmot
