// Properties of format on the fixture documents: formatting is stable when
// repeated, and the output is well-formed XML.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "format_file.hpp"
#include "pelmot/format.hpp"
#include "streaming.hpp"
#include "tokenize/token_source.hpp"
#include "tokenize/tokens.hpp"

namespace pelmot {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Well-formed UTF-8 documents; other files in the directory are not for these tests.
std::vector<fs::path> fixtures() {
  std::vector<fs::path> paths;
  for (const char* name :
       {"config.xml", "page.xhtml", "drawing.svg", "report.xml", "catalogue.xml"})
    paths.push_back(fs::path(PELMOT_FIXTURES) / name);
  return paths;
}

bool have_python() {
  static const bool found = std::system("python3 -c pass >/dev/null 2>&1") == 0;
  return found;
}

// For each text, the expat error, or nothing when it parses as a whole document.
// One interpreter run checks them all.
std::vector<std::optional<std::string>> expat_errors(const std::vector<std::string>& texts) {
  std::vector<std::optional<std::string>> errors(texts.size());
  char dir_template[] = "/tmp/pelmot_wf_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    errors.assign(texts.size(), "cannot create a temporary directory");
    return errors;
  }
  const fs::path dir = dir_template;
  for (std::size_t i = 0; i < texts.size(); ++i)
    std::ofstream(dir / std::to_string(i), std::ios::binary) << texts[i];
  const std::string command =
      "python3 -c 'import sys, os, xml.parsers.expat as x\n"
      "d = sys.argv[1]\n"
      "for i in range(int(sys.argv[2])):\n"
      "    try: x.ParserCreate().Parse(open(os.path.join(d, str(i)), \"rb\").read(), True)\n"
      "    except x.ExpatError as e: open(os.path.join(d, str(i) + \".err\"), "
      "\"w\").write(str(e))\n' " +
      dir.string() + " " + std::to_string(texts.size());
  if (std::system(command.c_str()) != 0) {
    errors.assign(texts.size(), "the checker did not run");
  } else {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const fs::path report = dir / (std::to_string(i) + ".err");
      if (fs::exists(report)) errors[i] = read_file(report);
    }
  }
  fs::remove_all(dir);
  return errors;
}

struct OptionSet {
  const char* flags;
  FormatOptions options;
  int stable_after;  // passes after which another pass changes nothing
};

FormatOptions with(void (*set)(FormatOptions&)) {
  FormatOptions o;
  set(o);
  return o;
}

const OptionSet kOptionSets[] = {
    {"(default)", FormatOptions(), 1},
    {"-l", with([](FormatOptions& o) { o.inline_formatting = false; }), 1},
    {"-b", with([](FormatOptions& o) { o.blanks = true; }), 1},
    {"-a -E", with([](FormatOptions& o) { o.preserve_attributes = o.encode_attributes = true; }),
     1},
    // An element holding only whitespace self-closes only once that text is gone.
    {"-c", with([](FormatOptions& o) { o.compress = true; }), 2},
    {"-s", with([](FormatOptions& o) { o.selfclose = true; }), 2},
};

TEST(FormatProperty, FixturesExist) {
  for (const fs::path& path : fixtures()) EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

TEST(FormatProperty, FixturesAreWellFormed) {
  if (!have_python()) GTEST_SKIP() << "python3 is not available";
  const auto paths = fixtures();
  std::vector<std::string> texts;
  for (const fs::path& path : paths) texts.push_back(read_file(path));
  const auto errors = expat_errors(texts);
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_FALSE(errors[i]) << paths[i] << ": " << errors[i].value_or("");
}

TEST(FormatProperty, Stable) {
  for (const fs::path& path : fixtures()) {
    const std::string text = read_file(path);
    for (const OptionSet& set : kOptionSets) {
      std::string settled = text;
      for (int n = 0; n < set.stable_after; ++n) settled = format(settled, set.options);
      const std::string again = format(settled, set.options);
      EXPECT_EQ(again, settled) << path.filename() << " with " << set.flags << " changes on pass "
                                << set.stable_after + 1;
    }
  }
}

TEST(FormatProperty, OutputWellFormed) {
  if (!have_python()) GTEST_SKIP() << "python3 is not available";
  std::vector<std::string> labels, outputs;
  for (const fs::path& path : fixtures()) {
    const std::string text = read_file(path);
    for (const OptionSet& set : kOptionSets) {
      labels.push_back(path.filename().string() + " with " + set.flags);
      outputs.push_back(format(text, set.options));
    }
  }
  const auto errors = expat_errors(outputs);
  for (std::size_t i = 0; i < outputs.size(); ++i)
    EXPECT_FALSE(errors[i]) << labels[i] << ": " << errors[i].value_or("") << "\noutput:\n"
                            << outputs[i];
}

// Documents made of the pieces whose layout interacts: a leading declaration,
// doctypes, comments, instructions, CDATA, nested, unclosed and stray tags,
// attributes, text, and whitespace runs of every line-break kind. A fixed seed keeps the
// verdict the same on every machine.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(std::uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string doc;
    if (chance(3)) doc += "<?xml version=\"1.0\"?>";
    const int items = pick(6);
    for (int k = 0; k < items; ++k) {
      whitespace(doc);
      item(doc, 0);
    }
    whitespace(doc);
    return doc;
  }

 private:
  std::mt19937 random_;

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int one_in) { return pick(one_in) == 0; }

  void whitespace(std::string& doc) {
    static const char* const kRuns[] = {"",       "",     " ",        "\n", "\n\n",
                                        "\n  \n", "\r\n", "\r\n\r\n", "\r", "\r\r\n",
                                        "\n\n\n", "\t",   "  \n  "};
    doc += kRuns[pick(std::size(kRuns))];
  }

  // Now and then attributes, most with unquoted values holding "/" or "=";
  // one left empty by the ">" or "/>" after it comes last.
  void attributes(std::string& doc) {
    static const char* const kValued[] = {" v=1",   " w= y",  " x=y/z", " y=a=b",
                                          " z=/y/", " q='1'", " r =\n2"};
    static const char* const kEmpty[] = {" e=", " e= ", " e=\t"};
    if (chance(2)) return;
    for (int k = pick(3); k >= 0; --k) doc += kValued[pick(std::size(kValued))];
    if (chance(3)) doc += kEmpty[pick(std::size(kEmpty))];
  }

  void item(std::string& doc, int depth) {
    static const char* const kNames[] = {"a", "b", "pre", "p"};
    switch (pick(depth < 4 ? 10 : 6)) {
      case 0:
        doc += "<!--" + std::string(chance(2) ? " c " : "c\n d") + "-->";
        break;
      case 1:
        doc += chance(2) ? "<?pi x?>" : "<!DOCTYPE d>";
        break;
      case 2:
        doc += "<![CDATA[ \n ]]>";
        break;
      case 3:
        // Text at the top level (not XML) would take in a line feed written
        // before or after it on the next pass, with or without blanks.
        if (depth > 0) doc += chance(2) ? "text" : "two words";
        break;
      case 4:
        doc += "<";
        doc += kNames[pick(4)];
        if (chance(3)) doc += " xml:space=\"preserve\"";
        attributes(doc);
        doc += "/>";
        break;
      case 5:
        doc += "</";
        doc += kNames[pick(4)];
        doc += ">";
        break;
      default: {
        const char* name = kNames[pick(4)];
        doc += "<" + std::string(name);
        attributes(doc);
        doc += ">";
        const int children = pick(4);
        for (int k = 0; k < children; ++k) {
          whitespace(doc);
          item(doc, depth + 1);
        }
        whitespace(doc);
        if (!chance(8)) doc += "</" + std::string(name) + ">";
      }
    }
  }
};

// Formatting settles: after the passes an option set needs, another pass
// changes nothing. With blanks, the line breaks a result keeps, it keeps again,
// at every indentation.
TEST(FormatProperty, SettlesOnGeneratedDocuments) {
  const OptionSet kSets[] = {
      {"-b", with([](FormatOptions& o) { o.blanks = true; }), 1},
      {"-b -i 0", with([](FormatOptions& o) { o.blanks = true, o.indent = 0; }), 1},
      {"-b -i 1", with([](FormatOptions& o) { o.blanks = true, o.indent = 1; }), 1},
      {"-b -i 3 -I TAB",
       with([](FormatOptions& o) { o.blanks = true, o.indent = 3, o.indent_char = "\t"; }), 1},
      // Text touching an element that starts a line gains a space once.
      {"-b -l", with([](FormatOptions& o) { o.blanks = true, o.inline_formatting = false; }), 2},
      {"(default)", FormatOptions(), 1},
      {"-l", with([](FormatOptions& o) { o.inline_formatting = false; }), 2},
      {"-s", with([](FormatOptions& o) { o.selfclose = true; }), 2},
      {"-c", with([](FormatOptions& o) { o.compress = true; }), 2},
      {"-b -p pre", with([](FormatOptions& o) { o.blanks = true, o.preserve = {"pre"}; }), 1},
      // Every line break outside attribute values is one of a kind, so the
      // first of them gives the same style again.
      {"--end-of-line crlf", with([](FormatOptions& o) { o.end_of_line = EndOfLine::crlf; }), 1},
      {"--end-of-line auto -b -p pre", with([](FormatOptions& o) {
         o.end_of_line = EndOfLine::from_input, o.blanks = true, o.preserve = {"pre"};
       }),
       1},
      {"--end-of-line auto -c",
       with([](FormatOptions& o) { o.end_of_line = EndOfLine::from_input, o.compress = true; }), 2},
  };
  DocumentGenerator generator(20261216);
  int failures = 0;
  for (int n = 0; n < 5000 && failures < 5; ++n) {
    const std::string doc = generator.document();
    for (const OptionSet& set : kSets) {
      std::string settled = doc;
      for (int pass = 0; pass < set.stable_after; ++pass) settled = format(settled, set.options);
      const std::string again = format(settled, set.options);
      if (again != settled) {
        ++failures;
        ADD_FAILURE() << set.flags << " on " << ::testing::PrintToString(doc)
                      << "\nsettled: " << ::testing::PrintToString(settled)
                      << "\nagain:   " << ::testing::PrintToString(again);
      }
    }
  }
}

// The text read through a window gives the same result as the text held
// whole, whatever the window's size: every construct boundary falls on a
// window edge somewhere.
std::string format_through_window(std::string_view text, std::size_t window_size,
                                  const FormatOptions& options) {
  const std::size_t close = text.rfind("?>");
  const auto open = [text] { return text_reader(text); };
  std::string result;
  format_windowed(open, close, window_size, options,
                  [&](std::string_view piece) { result += piece; });
  return result;
}

// The same through a file, where a UTF-8 text is checked in the structure
// pass, before its last "?>" is known.
class FileThroughWindow {
 public:
  FileThroughWindow() {
    char name[] = "/tmp/pelmot_property_XXXXXX";
    fd_ = ::mkstemp(name);
    name_ = name;
  }
  ~FileThroughWindow() {
    ::close(fd_);
    ::unlink(name_.c_str());
  }
  std::string format(std::string_view text, std::size_t window_size, const FormatOptions& options) {
    std::string result;
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      return "cannot write " + name_;
    }
    format_regular_file(
        fd_, options, [&](std::string_view piece) { result += piece; }, false, window_size);
    return result;
  }

 private:
  int fd_ = -1;
  std::string name_;
};

// The structure pass only skims tokens for their kinds; reading them in full
// must give the same kinds, through any window.
std::vector<TokenKind> kinds_by_skimming(std::string_view text, std::size_t window_size) {
  Window window(window_size);
  const TextReader reader = text_reader(text);
  TokenSource tokens(reader, text.rfind("?>"), window);
  std::vector<TokenKind> kinds;
  std::array<TokenKind, 3> batch;  // small, so that batches end anywhere
  while (const std::size_t count = tokens.skim(batch)) {
    kinds.insert(kinds.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return kinds;
}

TEST(FormatProperty, SkimmedKindsEqualReadKinds) {
  std::vector<std::string> texts;
  for (const fs::path& path : fixtures()) texts.push_back(read_file(path));
  DocumentGenerator generator(11);
  for (int n = 0; n < 400; ++n) texts.push_back(generator.document());
  texts.insert(texts.end(), {"<a b='x>y' c=\"/\">t</a>", "<a b = \"v>\"/>", "<a=\"x>\">",
                             "<a b\"c=\"x>\">", "<a b=c/>", "<a b==\"/\">", "<a / b>", "<a b='open",
                             "<a b=c/d>", "<a b=/>", "<a b= c/ >", "<a b=c'/'>", "<a b=c/", "<a b=",
                             "<", "</", "</a  ", "<a>\t \r\n</a>", "<![CDATA[ ]]><![CDATA[x]]>"});
  for (const std::string& text : texts) {
    std::vector<TokenKind> read;
    for (const XmlToken& token : parse_xml(text).tokens) read.push_back(kind_of(token));
    for (std::size_t window : {1, 2, 3, 7, 4096}) {
      ASSERT_EQ(kinds_by_skimming(text, window), read)
          << "window " << window << " on " << ::testing::PrintToString(text);
    }
  }
}

TEST(FormatProperty, WindowedEqualsWhole) {
  std::vector<std::string> texts;
  for (const fs::path& path : fixtures()) texts.push_back(read_file(path));
  DocumentGenerator generator(7);
  for (int n = 0; n < 400; ++n) texts.push_back(generator.document());
  // Constructs that run to the end of the text, and instructions whose "?>"
  // comes later or never.
  texts.insert(texts.end(), {"<r><!-- open", "<r><![CDATA[ x", "<a b='open", "<!DOCTYPE [ <x>",
                             "<?pi a > b ?> <?q x", "<?pi no close <a/>", "<r>text", "</a  ",
                             "<?xml version='1.0'?><?a x?><b/>", "\xc3\xa9<a>\xf0\x9f\x98\x80</a>",
                             "<a b=open", "<a b=c/", "<a b=c/d"});
  // Line breaks of every kind, where the first one outside tags comes
  // after a window edge; an attribute value's comes first.
  for (const fs::path& path : fixtures()) {
    std::string crlf;
    for (const char c : read_file(path)) crlf += c == '\n' ? "\r\n" : std::string(1, c);
    texts.push_back(crlf);
  }
  texts.insert(texts.end(), {"<r a='\n' b='x\r\ny'><![CDATA[\r\n]]><p>\n</p></r>",
                             "<r><!--" + std::string(300, '-') + "\r\n--><a/>\n</r>",
                             "<r>\r<p xml:space='preserve'>\r\n\r</p></r>"});
  const FormatOptions sets[] = {
      FormatOptions(),
      with([](FormatOptions& o) { o.compress = true; }),
      with([](FormatOptions& o) { o.blanks = true, o.preserve = {"pre"}; }),
      with([](FormatOptions& o) { o.inline_formatting = false; }),
      with([](FormatOptions& o) { o.end_of_line = EndOfLine::crlf, o.correction = false; }),
      with([](FormatOptions& o) { o.end_of_line = EndOfLine::from_input, o.blanks = true; }),
      with([](FormatOptions& o) { o.end_of_line = EndOfLine::from_input, o.compress = true; })};
  FileThroughWindow file;
  int failures = 0;
  for (const std::string& text : texts) {
    for (const FormatOptions& options : sets) {
      const std::string whole = format(text, options);
      for (std::size_t window : {1, 2, 3, 5, 8, 13, 64, 4096}) {
        for (const bool from_file : {false, true}) {
          const std::string windowed = from_file ? file.format(text, window, options)
                                                 : format_through_window(text, window, options);
          if (failures < 5 && windowed != whole) {
            ++failures;
            ADD_FAILURE() << (from_file ? "file, " : "") << "window " << window << " on "
                          << ::testing::PrintToString(text)
                          << "\nwhole:    " << ::testing::PrintToString(whole)
                          << "\nwindowed: " << ::testing::PrintToString(windowed);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pelmot
