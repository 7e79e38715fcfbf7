#include "legacy_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace pelmot {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct Case {
  std::string_view input;
  std::optional<std::string> expected;
};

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

TEST(LegacyEncoding, ConvertsLongInputWhole) {
  const std::string head = "<?xml encoding=\"EUC-JP\"?>";
  std::string bytes = head;
  std::string text = head;
  for (int i = 0; i < 100000; ++i) {
    bytes += "\xB5\xFE" "a";
    text += "京a";
  }
  EXPECT_EQ(decode_declared_encoding(bytes), text);
  bytes += '\xB5';
  EXPECT_EQ(decode_declared_encoding(bytes), std::nullopt);
}

}  // namespace
}  // namespace pelmot
