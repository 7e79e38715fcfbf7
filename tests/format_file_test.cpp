// Formatting from a file: the same result as decoding and formatting the bytes
// whole, for every encoding; refusals for what is not a regular file or changes.
#include "format_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "pelmot/format.hpp"
#include "pelmot/text.hpp"

namespace pelmot {
namespace {

class FormatFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pelmot_file_XXXXXX";
    fd_ = ::mkstemp(name);
    ASSERT_GE(fd_, 0);
    name_ = name;
  }
  void TearDown() override {
    ::close(fd_);
    ::unlink(name_.c_str());
  }
  void put(const std::string& bytes) {
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  FileOutcome run(const FormatOptions& options, std::string& result, const ResultSink& also = {}) {
    result.clear();
    return format_file(fd_, options,
                       [&](std::string_view piece) {
                         result += piece;
                         if (also) also(piece);
                       })
        .outcome;
  }

  int fd_ = -1;
  std::string name_;
};

TEST_F(FormatFile, EqualsFormattingTheDecodedBytes) {
  using namespace std::literals;
  const std::string cases[] = {
      "",
      "<r><a>x</a><?pi a?></r>",
      "\xEF\xBB\xBF<r><a/></r>",  // UTF-8 byte-order mark
      "\xFF\xFE<\0r\0/\0>\0"s,    // UTF-16 with a mark
      "<\0r\0>\0<\0/\0r\0>\0"s,   // UTF-16 without one
      "<r>caf\xE9</r>",           // ISO-8859-1
      "<?xml version='1.0' encoding='windows-1252'?><q>\x93hi\x94</q>",
      "<r>\xC3\xA9 <a>\xF0\x9F\x98\x80</a></r>",
      "<r><?pi never closed <a/></r>",
      "<r>" + std::string(3 << 20, 'x') + "</r><!-- " +
          std::string(1 << 20, '-'),  // longer than the window
      // An unquoted value whose "/" is the window's last byte, then one
      // that runs on past the window's end.
      "<r>" + std::string(file_chunk_size - 10, 'x') + "<a v=y/></r>",
      "<r>" + std::string(file_chunk_size - 10, 'x') + "<a v=y/z w=1/></r>",
  };
  for (const std::string& bytes : cases) {
    for (const bool compress : {false, true}) {
      FormatOptions options;
      options.compress = compress;
      put(bytes);
      std::string result;
      EXPECT_EQ(run(options, result), FileOutcome::done);
      EXPECT_EQ(result, format(decode_input(bytes), options)) << bytes.substr(0, 40);
    }
  }
}

// UTF-8 `text` in `encoding`, converted by iconv.
std::string encode(std::string_view text, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* next = out.data();
  std::size_t out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &next, &out_left), static_cast<std::size_t>(-1)) << text;
  EXPECT_NE(iconv(cd, nullptr, nullptr, &next, &out_left), static_cast<std::size_t>(-1)) << text;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// Bytes in any encoding are decoded as they are read, a chunk at a time, to
// the text that decoding them whole gives: read one byte at a time and more,
// every character, surrogate pair, shift sequence and "?>" is cut somewhere.
// A U+0000 in the text is found before anything is handed over.
TEST_F(FormatFile, DecodesChunkByChunkAsWhole) {
  using namespace std::literals;
  const std::string body =
      "<r a='caf\u00e9'>\u041c\u0438\u0440 \u4eac\u90fd<?pi x?><b>\u00bd</b></r><?z?>";
  const std::string astral = "<r>\U0001F600 x</r><?pi?>";
  const std::string sjis =
      "<?xml version='1.0' encoding='Shift_JIS'?><r>\u4eac\u90fd\uff71<?pi?>\u3042</r>";
  const std::string jis = "<?xml encoding='ISO-2022-JP'?><r>\u4eac<?pi?>a\u90fd</r>";
  const std::string cp1252 =
      "<?xml version='1.0' encoding='windows-1252'?><q>\u201chi\u201d \u20ac</q>";
  const std::string ebcdic =
      "<?xml version='1.0' encoding='IBM037'?><r a='x'>caf\u00e9 \u00a2<?pi?></r>";
  const std::string cases[] = {
      // UTF-16 with and without byte-order mark, in either order.
      "\xFF\xFE" + encode(body, "UTF-16LE"),
      "\xFE\xFF" + encode(body, "UTF-16BE"),
      encode(body, "UTF-16LE"),
      encode(body, "UTF-16BE"),
      "\xFF\xFE" + encode(astral, "UTF-16LE"),
      encode(astral, "UTF-16BE"),
      "\xFF\xFE" + encode(body, "UTF-16LE") + "\x41",  // an odd final byte
      encode(body, "UTF-16BE") + "\x00",
      // Unpaired surrogates: high before a non-surrogate, lone low, high at the end.
      "\xFF\xFE<\0r\0>\0\x3D\xD8x\0\x00\xDE\x3D\xD8\x3D\xD8\x00\xDE<\0/\0r\0>\0\x3D\xD8"s,
      "\xFE\xFF\0<\0r\0>\xD8\x3D\0?\0>\xDC\x00\xD8\x3D"s,
      // ISO-8859-1 when the bytes are not UTF-8 and no declaration converts
      // them; after a UTF-8 byte-order mark, from the first byte (with more
      // bytes above 0x7F than the mark's three, else it is refused).
      "<r>caf\xE9 <?pi ?>\xBD</r>",
      "\xEF\xBB\xBF<r>caf\xE9 \xE0 na\xEFve<?pi?>\xBD</r>",
      "<?xml version='1.0'?><r>caf\xE9</r>",
      "<?xml version='1.0' encoding='no-such-encoding'?><r>caf\xE9</r>",
      "<?xml version='1.0' encoding='UTF-8'?><r>caf\xE9</r>",
      // Declared encodings, single-byte, multibyte, stateful, EBCDIC.
      encode(cp1252, "WINDOWS-1252"),
      encode(sjis, "SHIFT_JIS"),
      encode(jis, "ISO-2022-JP"),
      encode(ebcdic, "IBM037"),
      encode("<?xml encoding='EUC-JP'?><r>" + std::string(40, 'x') + "\u4eac</r>", "EUC-JP"),
      // A declaration closed by ">" alone, and one whose first "?>" is a later
      // instruction's.
      "<?xml encoding='windows-1252'><r>\x93</r>",
      "<?xml encoding='windows-1252'><r>\x93<?pi?></r>",
      "<?xml version='1>0' encoding='windows-1252'><r>\x93</r>",
      "<?xml version='1.0'?><?pi encoding='windows-1252'?><r>\x93</r>",
      // Declared encodings that do not convert cleanly: an invalid sequence
      // early and late, an incomplete one at the end, a text that does not
      // open with "<?xml" (ASCII read as EBCDIC).
      encode(sjis, "SHIFT_JIS").insert(50, "\x81\x20") + std::string(100, 'y'),
      encode(sjis, "SHIFT_JIS") + "\x81\x20<?pi?>",
      encode(sjis, "SHIFT_JIS") + "\x82",
      "<?xml version='1.0' encoding='IBM037'?><r>caf\xE9</r>",
      // U+0000 in each kind of text.
      "\xFF\xFE<\0r\0>\0\0\0<\0/\0r\0>\0"s,
      "\xFF\xFE<\0r\0/\0>\0"s,  // NUL bytes, no NUL character
      "<r>caf\xE9\0</r>"s,
      "<?xml encoding='windows-1252'?><r>\x93\0</r>"s,
      // UTF-8 stays as it was. Its structure is made in the pass that
      // surveys it, where the last "?>" is not known yet: instructions closed
      // far on, across tags, by a later one's "?>", or never.
      "<r>\xC3\xA9 <a>\xF0\x9F\x98\x80</a><?pi?></r>",
      "<r><?a <b/> c?><d/><?e f> <g/><?h?><i>j</i></r>",
      "<r><?a b> <c/>\n <d>e</d></r>",
      "<r>" + std::string(300, ' ') + "<?p " + std::string(200, 'y') + " <z/></r>?><q/>",
      "<r>\xC3\xA9\0<?a b?></r>"s,
  };
  for (const std::string& bytes : cases) {
    put(bytes);
    const std::string text = decode_input(bytes);
    for (const bool compress : {false, true}) {
      FormatOptions options;
      options.compress = compress;
      const std::string expected = format(text, options);
      for (const std::size_t chunk : {1, 2, 3, 4, 5, 7, 8, 13, 64, 1 << 20}) {
        for (const bool refuse : {false, true}) {
          std::string result;
          const FileOutcome outcome =
              format_regular_file(
                  fd_, make_plan(options), [&](std::string_view piece) { result += piece; },
                  refuse ? Refuse::binary_and_invalid_utf8 : Refuse::nothing, chunk)
                  .outcome;
          const bool binary = refuse && text.find('\0') != std::string::npos;
          const std::string label =
              ::testing::PrintToString(bytes) + " chunk " + std::to_string(chunk);
          ASSERT_EQ(outcome, binary ? FileOutcome::binary : FileOutcome::done) << label;
          ASSERT_EQ(result, binary ? "" : expected) << label;
        }
      }
    }
  }
}

// The byte-order mark and the first line break are learned from the file as
// format learns them from its bytes, whatever the encoding and however far
// into the text the first line break outside tags lies; the result
// tells the style its line breaks took. (Without a mark option, format keeps
// a UTF-8 mark as a character, which a file never holds.)
TEST_F(FormatFile, LineBreaksAndMarkAsFormattingTheBytes) {
  const std::string doc = "<r>\r\n<a x='1\n2'/>\r\n<!-- c\rd --></r>\r\n";
  const std::string late =
      "<r a='" + std::string(100, 'v') + "\n'>" + std::string(100, ' ') + "\r\n<![CDATA[\n]]></r>";
  const struct {
    const char* name;
    std::string bytes;
    bool crlf;  // the first line break outside tags is CR LF
  } cases[] = {
      {"utf8 with a mark", "\xEF\xBB\xBF" + doc, true},
      {"utf16 with a mark", encode(doc, "UTF-16"), true},
      {"mark before latin1", "\xEF\xBB\xBF<r>\xE9\n<a/>\r\n</r>", false},
      {"declared windows-1252", "<?xml version='1.0' encoding='windows-1252'?>\r\n<q>\x93\n</q>",
       true},
      {"late, after an attribute's", late, true},
      {"none", "<r><a/></r>", false},
  };
  FormatOptions options[4];
  options[0].end_of_line = EndOfLine::from_input;
  options[0].byte_order_mark = ByteOrderMark::keep;
  options[1].end_of_line = EndOfLine::from_input;
  options[1].compress = true;
  options[1].byte_order_mark = ByteOrderMark::keep;
  options[2].end_of_line = EndOfLine::crlf;
  options[2].byte_order_mark = ByteOrderMark::always;
  options[3].end_of_line = EndOfLine::lf;
  options[3].byte_order_mark = ByteOrderMark::keep;
  for (const auto& c : cases) {
    put(c.bytes);
    for (const FormatOptions& o : options) {
      const std::string expected = format(c.bytes, o);
      const EndOfLine style = o.end_of_line == EndOfLine::from_input
                                  ? (c.crlf ? EndOfLine::crlf : EndOfLine::lf)
                                  : o.end_of_line;
      for (const std::size_t chunk : {1, 3, 7, 64, 1 << 20}) {
        std::string result;
        const FileResult got = format_regular_file(
            fd_, make_plan(o), [&](std::string_view piece) { result += piece; }, Refuse::nothing,
            chunk);
        const std::string label = std::string(c.name) + ", chunk " + std::to_string(chunk);
        EXPECT_EQ(got.outcome, FileOutcome::done) << label;
        EXPECT_EQ(got.end_of_line, style) << label;
        EXPECT_EQ(result, expected) << label;
      }
    }
  }
}

TEST_F(FormatFile, RefusesWhatIsNotARegularFile) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string result;
  EXPECT_EQ(format_file(ends[0], FormatOptions(), [&](std::string_view piece) { result += piece; })
                .outcome,
            FileOutcome::cannot_read);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(format_file(-1, FormatOptions(), [](std::string_view) {}).outcome,
            FileOutcome::cannot_read);
}

// A caller that must not write binary data learns of a U+0000 before the sink
// is given anything; other callers get it formatted.
TEST_F(FormatFile, RefusesABinaryDocumentBeforeHandingOverAnything) {
  using namespace std::literals;
  const struct {
    std::string bytes;
    bool binary;
  } cases[] = {
      {"<r/>\0"s, true},
      {"<r>" + std::string(3 << 20, 'x') + "\0</r>"s, true},  // beyond the first window
      {"\xEF\xBB\xBF<r>\0</r>"s, true},
      {"<r>caf\xE9\0</r>"s, true},                   // ISO-8859-1, decoded whole
      {"\xFF\xFE<\0r\0>\0\0\0<\0/\0r\0>\0"s, true},  // UTF-16 U+0000
      {"\xFF\xFE<\0r\0/\0>\0"s, false},              // NUL bytes, no NUL character
      {"<r>" + std::string(3 << 20, 'x') + "</r>", false},
  };
  for (const auto& c : cases) {
    put(c.bytes);
    std::size_t pieces = 0;
    const auto count = [&](std::string_view) { ++pieces; };
    EXPECT_EQ(format_file(fd_, FormatOptions(), count, Refuse::binary_and_invalid_utf8).outcome,
              c.binary ? FileOutcome::binary : FileOutcome::done)
        << c.bytes.substr(0, 20);
    EXPECT_EQ(pieces == 0, c.binary) << c.bytes.substr(0, 20);
    std::string result;
    EXPECT_EQ(run(FormatOptions(), result), FileOutcome::done);
    EXPECT_EQ(result, format(decode_input(c.bytes), FormatOptions())) << c.bytes.substr(0, 20);
  }
}

// A caller that must not misread UTF-8 learns where a file that is mostly
// UTF-8 breaks before the sink is given anything; a file mostly in ISO-8859-1,
// or one that declares another encoding, is formatted as before, and other
// callers get every file formatted as before.
TEST_F(FormatFile, RefusesUtf8WithStrayBytesBeforeHandingOverAnything) {
  using namespace std::literals;
  const std::string stray = "<r>caf\xC3\xA9\xFF na\xC3\xAFve</r>";
  const struct {
    std::string bytes;
    FileOutcome outcome;
    std::uint64_t invalid_byte;
  } cases[] = {
      {stray, FileOutcome::invalid_utf8, 9},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + stray, FileOutcome::invalid_utf8, 47},
      // The position counts the byte-order mark's bytes.
      {"\xEF\xBB\xBF" + stray, FileOutcome::invalid_utf8, 12},
      // Sequences cut short by the end, and across the boundary of 64-byte chunks.
      {"<r>caf\xC3\xA9 na\xC3\xAFve</r>\xE2\x82", FileOutcome::invalid_utf8, 20},
      {"<r>" + std::string(60, 'x') + "\xE2\x82x\xC3\xA9\xC3\xA9</r>", FileOutcome::invalid_utf8,
       64},
      // Binary data is told first.
      {"<r>caf\xC3\xA9\xFF\0</r>"s, FileOutcome::binary, 0},
      {"<r>caf\xC3\xA9</r>", FileOutcome::done, 0},
      // Pieces of the text begin inside its characters.
      {"<r>\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC</r>", FileOutcome::done, 0},
      // ISO-8859-1, also where a pair of its bytes happens to be UTF-8.
      {"<a>caf\xE9</a>", FileOutcome::done, 0},
      {"<a>\xC9\xA0 caf\xE9 na\xEFve \xE0 la</a>", FileOutcome::done, 0},
      // Declares an encoding in which the bytes do not convert (0x81).
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + stray + "\x81", FileOutcome::done, 0},
  };
  for (const auto& c : cases) {
    put(c.bytes);
    for (const bool compress : {false, true}) {
      FormatOptions options;
      options.compress = compress;
      const std::string expected = format(decode_input(c.bytes), options);
      // On threads, the text is surveyed in pieces, cut anywhere.
      for (const std::uint32_t threads : {1, 3}) {
        FormatPlan plan = make_plan(options);
        plan.threads = threads;
        plan.chunk_bytes = 1;
        for (const std::size_t chunk : {1, 2, 3, 5, 7, 64, 1 << 20}) {
          const std::string label = ::testing::PrintToString(c.bytes) + " chunk " +
                                    std::to_string(chunk) + " threads " + std::to_string(threads);
          std::string result;
          const auto collect = [&](std::string_view piece) { result += piece; };
          const FileResult refused =
              format_regular_file(fd_, plan, collect, Refuse::binary_and_invalid_utf8, chunk);
          EXPECT_EQ(refused.outcome, c.outcome) << label;
          EXPECT_EQ(refused.invalid_byte, c.invalid_byte) << label;
          EXPECT_EQ(result, c.outcome == FileOutcome::done ? expected : "") << label;
          result.clear();
          EXPECT_EQ(format_regular_file(fd_, plan, collect, Refuse::nothing, chunk).outcome,
                    FileOutcome::done)
              << label;
          EXPECT_EQ(result, expected) << label;
        }
      }
    }
  }
}

TEST_F(FormatFile, TellsAFileThatChangedWhileRead) {
  put("<r>" + std::string(200000, 'x') + "</r>");
  std::string result;
  const auto grow = [&](std::string_view) { ASSERT_EQ(::write(fd_, "<a/>", 4), 4); };
  ::lseek(fd_, 0, SEEK_END);
  EXPECT_EQ(run(FormatOptions(), result, grow), FileOutcome::changed);
}

}  // namespace
}  // namespace pelmot
