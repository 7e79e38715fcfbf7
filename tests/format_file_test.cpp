// Formatting from a file: the same result as decoding and formatting the bytes
// whole, for every encoding; refusals for what is not a regular file or changes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "format_file.hpp"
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
  FileFormat run(const FormatOptions& options, std::string& result, const ResultSink& also = {}) {
    result.clear();
    return format_file(fd_, options, [&](std::string_view piece) {
      result += piece;
      if (also) also(piece);
    });
  }

  int fd_ = -1;
  std::string name_;
};

TEST_F(FormatFile, EqualsFormattingTheDecodedBytes) {
  using namespace std::literals;
  const std::string cases[] = {
      "",
      "<r><a>x</a><?pi a?></r>",
      "\xEF\xBB\xBF<r><a/></r>",                              // UTF-8 byte-order mark
      "\xFF\xFE<\0r\0/\0>\0"s,                                // UTF-16 with a mark
      "<\0r\0>\0<\0/\0r\0>\0"s,                               // UTF-16 without one
      "<r>caf\xE9</r>",                                       // ISO-8859-1
      "<?xml version='1.0' encoding='windows-1252'?><q>\x93hi\x94</q>",
      "<r>\xC3\xA9 <a>\xF0\x9F\x98\x80</a></r>",
      "<r><?pi never closed <a/></r>",
      "<r>" + std::string(3 << 20, 'x') + "</r><!-- " + std::string(1 << 20, '-'),  // longer than the window
  };
  for (const std::string& bytes : cases) {
    for (const bool compress : {false, true}) {
      FormatOptions options;
      options.compress = compress;
      put(bytes);
      std::string result;
      EXPECT_EQ(run(options, result), FileFormat::done);
      EXPECT_EQ(result, format(decode_input(bytes), options)) << bytes.substr(0, 40);
    }
  }
}

TEST_F(FormatFile, RefusesWhatIsNotARegularFile) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string result;
  EXPECT_EQ(format_file(ends[0], FormatOptions(), [&](std::string_view piece) { result += piece; }),
            FileFormat::cannot_read);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(format_file(-1, FormatOptions(), [](std::string_view) {}), FileFormat::cannot_read);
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
      {"<r>caf\xE9\0</r>"s, true},                         // ISO-8859-1, decoded whole
      {"\xFF\xFE<\0r\0>\0\0\0<\0/\0r\0>\0"s, true},         // UTF-16 U+0000
      {"\xFF\xFE<\0r\0/\0>\0"s, false},                      // NUL bytes, no NUL character
      {"<r>" + std::string(3 << 20, 'x') + "</r>", false},
  };
  for (const auto& c : cases) {
    put(c.bytes);
    std::size_t pieces = 0;
    const auto count = [&](std::string_view) { ++pieces; };
    EXPECT_EQ(format_regular_file(fd_, FormatOptions(), count, true),
              c.binary ? FileOutcome::binary : FileOutcome::done)
        << c.bytes.substr(0, 20);
    EXPECT_EQ(pieces == 0, c.binary) << c.bytes.substr(0, 20);
    std::string result;
    EXPECT_EQ(run(FormatOptions(), result), FileFormat::done);
    EXPECT_EQ(result, format(decode_input(c.bytes), FormatOptions())) << c.bytes.substr(0, 20);
  }
}

TEST_F(FormatFile, TellsAFileThatChangedWhileRead) {
  put("<r>" + std::string(200000, 'x') + "</r>");
  std::string result;
  const auto grow = [&](std::string_view) { ASSERT_EQ(::write(fd_, "<a/>", 4), 4); };
  ::lseek(fd_, 0, SEEK_END);
  EXPECT_EQ(run(FormatOptions(), result, grow), FileFormat::changed);
}

}  // namespace
}  // namespace pelmot
