// EditorConfig properties as formatting options, section names as patterns,
// and the settings read once per class of names against those read per file.
#include "editorconfig.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pelmot {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Two table tests feed hand-written rows to settings_from_properties and name_pattern without
// touching the disk, while the fixture tests lay out .editorconfig files in a temporary directory
// and query an EditorConfig object rooted there. Settings are compared through describe, which
// flattens them to one line of text, so that a mismatch prints the options side by side. In the
// tree test, read_settings, called with the path of a single file, is the reference that
// settings_for must agree with. The tree has to be written before the first query.
std::string describe(const FileSettings& settings) {
  const FormatOptions& o = settings.options;
  std::ostringstream s;
  s << "error=[" << settings.error << "] indent=" << o.indent << " indent_char=[" << o.indent_char
    << "] compress=" << o.compress << " selfclose=" << o.selfclose
    << " selfclose_space=" << o.selfclose_space << " inline=" << o.inline_formatting
    << " correction=" << o.correction << " blanks=" << o.blanks << " eof_newline=" << o.eof_newline
    << " preserve=";
  // Each name gets brackets of its own: one name "a b" prints as [a b], two names as [a][b].
  // Joined by spaces, the two lists would compare equal.
  for (const std::string& name : o.preserve) s << "[" << name << "]";
  s << " preserve_attributes=" << o.preserve_attributes
    << " encode_attributes=" << o.encode_attributes
    << " end_of_line=" << static_cast<int>(o.end_of_line)
    << " byte_order_mark=" << static_cast<int>(o.byte_order_mark);
  return s.str();
}

std::string describe(const Properties& properties) {
  std::string out;
  for (const auto& [name, value] : properties) out += name + "=" + value + "; ";
  return out;
}

struct PropertiesCase {
  Properties properties;
  // A row states just the differences. Whatever it leaves alone must still equal the default, so
  // an empty lambda asserts that the properties change nothing and raise no error.
  std::function<void(FileSettings&)> expect;  // applied to the defaults
};

TEST(EditorConfigProperties, GiveFormattingOptions) {
  const std::vector<PropertiesCase> cases = {
      {{}, [](FileSettings&) {}},
      // Indentation: a TAB per level, or indent_size spaces.
      {{{"indent_style", "tab"}, {"indent_size", "4"}, {"tab_width", "4"}},
       [](FileSettings& s) {
         // With the tab style the sizes of 4 have no effect: indent counts copies of indent_char,
         // so one level is a single TAB, not four.
         s.options.indent_char = "\t"s;
         s.options.indent = 1;
       }},
      {{{"indent_style", "space"}, {"indent_size", "4"}},
       [](FileSettings& s) { s.options.indent = 4; }},
      {{{"indent_size", "8"}}, [](FileSettings& s) { s.options.indent = 8; }},
      {{{"indent_style", "space"}}, [](FileSettings&) {}},
      // Values that mean nothing here are left out.
      {{{"indent_size", "tab"}}, [](FileSettings&) {}},
      {{{"indent_size", "0"}}, [](FileSettings&) {}},
      {{{"indent_size", "-2"}}, [](FileSettings&) {}},
      {{{"indent_size", "4x"}}, [](FileSettings&) {}},
      {{{"indent_size", "99999999999"}}, [](FileSettings&) {}},
      {{{"indent_size", "unset"}, {"indent_style", "unset"}}, [](FileSettings&) {}},
      {{{"indent_style", "bogus"}, {"indent_size", "3"}},
       [](FileSettings& s) { s.options.indent = 3; }},
      {{{"end_of_line", "cr"}, {"insert_final_newline", "maybe"}, {"charset", "latin1"}},
       [](FileSettings&) {}},
      {{{"charset", "utf-8"}}, [](FileSettings&) {}},
      {{{"charset", "utf-16le"}}, [](FileSettings&) {}},
      {{{"trim_trailing_whitespace", "true"}, {"max_line_length", "80"}}, [](FileSettings&) {}},
      // Line breaks, the final line feed, the byte-order mark.
      {{{"end_of_line", "lf"}}, [](FileSettings& s) { s.options.end_of_line = EndOfLine::lf; }},
      {{{"end_of_line", "crlf"}}, [](FileSettings& s) { s.options.end_of_line = EndOfLine::crlf; }},
      {{{"insert_final_newline", "true"}}, [](FileSettings& s) { s.options.eof_newline = true; }},
      {{{"insert_final_newline", "false"}}, [](FileSettings&) {}},
      {{{"charset", "utf-8-bom"}},
       [](FileSettings& s) { s.options.byte_order_mark = ByteOrderMark::always; }},
      // pelmot_options: words, scanned after the properties.
      {{{"pelmot_options", " --preserve\txsl:text  --selfclose "}},
       [](FileSettings& s) {
         // The value splits at spaces and at the TAB, and its leading, trailing and doubled blanks
         // yield no empty words. --preserve takes the next word as its value, which leaves
         // --selfclose as an option of its own.
         s.options.preserve = {"xsl:text"};
         s.options.selfclose = true;
       }},
      {{{"indent_size", "4"}, {"pelmot_options", "--indent=1 --end-of-line auto"}},
       [](FileSettings& s) {
         // indent_size first gives 4, which --indent=1 then replaces. An option's value may follow
         // "=" or be the next word, as with --end-of-line.
         s.options.indent = 1;
         s.options.end_of_line = EndOfLine::from_input;
       }},
      {{{"insert_final_newline", "true"}, {"pelmot_options", "--no-eof-newline"}},
       [](FileSettings&) {}},
      {{{"pelmot_options", ""}}, [](FileSettings&) {}},
      {{{"pelmot_options", "unset"}}, [](FileSettings&) {}},
      // A refusal leaves no options.
      {{{"indent_size", "4"}, {"pelmot_options", "--selfclose --overwrite"}},
       [](FileSettings& s) {
         // Both indent_size and --selfclose come before the refused word, yet neither may survive
         // it. As s starts out with the defaults, the assignment spells this out rather than
         // changing anything.
         s.options = FormatOptions();
         s.error = "--overwrite is not a formatting option";
       }},
      {{{"pelmot_options", "-w"}},
       [](FileSettings& s) { s.error = "-w is not a formatting option"; }},
      {{{"pelmot_options", "--check"}},
       [](FileSettings& s) { s.error = "--check is not a formatting option"; }},
      {{{"pelmot_options", "--jobs 2"}},
       [](FileSettings& s) { s.error = "--jobs is not a formatting option"; }},
      {{{"pelmot_options", "--output out.xml"}},
       [](FileSettings& s) { s.error = "--output is not a formatting option"; }},
      {{{"pelmot_options", "--selfclos"}},
       [](FileSettings& s) { s.error = "unknown option --selfclos"; }},
      {{{"pelmot_options", "--indent"}},
       [](FileSettings& s) { s.error = "option --indent requires a value"; }},
      {{{"pelmot_options", "--indent=-1"}}, [](FileSettings& s) { s.error = "invalid indent -1"; }},
      {{{"pelmot_options", "selfclose"}},
       [](FileSettings& s) { s.error = "selfclose is not an option"; }},
  };
  for (const auto& row : cases) {
    FileSettings expected;
    row.expect(expected);
    // The error is part of the text, so a refusal with the wrong message fails here just like a
    // wrong option.
    EXPECT_EQ(describe(settings_from_properties(row.properties)), describe(expected))
        << describe(row.properties);
  }
}

TEST(EditorConfigSections, NamePatterns) {
  // (section, any_start, texts); no texts: not a pattern.
  const std::vector<std::tuple<std::string, bool, std::vector<std::string>>> cases = {
      {"*", true, {""}},
      {"**", true, {""}},
      {"*.xml", true, {".xml"}},
      {"**.xml", true, {".xml"}},
      {"*.{xsl,xslt}", true, {".xsl", ".xslt"}},
      {"*.x{m,s}l", true, {".xml", ".xsl"}},
      {"{a,b}.xml", false, {"a.xml", "b.xml"}},
      {"Makefile", false, {"Makefile"}},
      {"my-file_1.2+x~y@z", false, {"my-file_1.2+x~y@z"}},
      {"", false, {""}},
      {"a*.xml", false, {}},
      {"*.*", false, {}},
      {"***.xml", false, {}},
      {"?.xml", false, {}},
      {"*.[ch]", false, {}},
      {"*.{xml}", false, {}},
      {"*.{xml,}", false, {}},
      {"*.{1..3}", false, {}},
      {"*.{1..3,x}", false, {}},
      {"*.{a,b}{c,d}", false, {}},
      {"*.{a,{b,c}}", false, {}},
      {"*.{a,b", false, {}},
      {"sub/*.xml", false, {}},
      {"/a.xml", false, {}},
      {"\\*.xml", false, {}},
      {"!a.xml", false, {}},
      {" *.xml", false, {}},
      {"*.xml ", false, {}},
      {"caf\xC3\xA9.xml", false, {}},
  };
  for (const auto& [section, any_start, texts] : cases) {
    const std::optional<NamePattern> pattern = name_pattern(section);
    // any_start is not looked at in these rows. The empty section is not one of them: its list
    // holds one empty string, so it must give a pattern.
    if (texts.empty()) {
      EXPECT_FALSE(pattern) << section;
      continue;
    }
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(pattern) << section;
    EXPECT_EQ(pattern->any_start, any_start) << section;
    // The order counts too: alternatives come out as written. For "*.x{m,s}l" the text around the
    // braces is joined to each one, giving ".xml" and then ".xsl".
    EXPECT_EQ(pattern->texts, texts) << section;
  }
  // With any_start a text has to match the end of the name. What precedes it may be empty, as in
  // ".xslt", and letter case matters.
  const NamePattern ends{true, {".xsl", ".xslt"}};
  EXPECT_TRUE(ends.matches("a.xsl"));
  EXPECT_TRUE(ends.matches(".xslt"));
  EXPECT_FALSE(ends.matches("a.xsl2"));
  EXPECT_FALSE(ends.matches("a.XSL"));
  // Without any_start the whole name must equal a text, so a longer name with the same ending does
  // not match.
  const NamePattern whole{false, {"Makefile"}};
  EXPECT_TRUE(whole.matches("Makefile"));
  EXPECT_FALSE(whole.matches("my.Makefile"));
}

class EditorConfigTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the buffer it is given, so the name has to be a modifiable
    // string. root_ is set after it succeeds and stays empty otherwise.
    std::string name = (fs::temp_directory_path() / "pelmot-editorconfig-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
  }

  void TearDown() override {
    // Taking an error code keeps a failed clean-up from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void write(const std::string& name, const std::string& text) {
    // Missing parent directories are made on the way, so a name such as "sub/.editorconfig/x"
    // turns .editorconfig itself into a directory.
    fs::create_directories(fs::path(root_ + "/" + name).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // anything reads it.
    std::ofstream(root_ + "/" + name, std::ios::binary) << text;
  }

  std::string root_;
};

// Settings read once per directory and class of names are those read for
// each file by name, whatever the sections: patterns, globs that are none,
// sections in a directory and above it, an .editorconfig that cannot be read.
TEST_F(EditorConfigTree, ClassesGiveWhatEachFileGets) {
  // root = true ends the upward search here, so that an .editorconfig above the temporary
  // directory cannot change the results.
  write(".editorconfig",
        "root = true\n[*]\nindent_size = 3\n[*.{xsl,xslt}]\npelmot_options = --selfclose\n"
        "[Makefile.xml]\nend_of_line = crlf\n[**.svg]\nindent_style = tab\n");
  // Covers a comment line, a section header with blanks around it, and a carriage return before
  // the line feed.
  write("sub/.editorconfig",
        "; patterns only\n[*.x{m,s}l]\ninsert_final_newline = true\n  [a.xml]  \r\n"
        "charset = utf-8-bom\n");
  // The file starts with a UTF-8 byte-order mark, directly before the first section's bracket.
  write("sub/deep/.editorconfig", "\xEF\xBB\xBF[*.xsl]\nindent_size = 5\n");
  // Neither section is a pattern for name_pattern, so names that look alike, such as f1.xml and
  // f3.xml, can get different settings.
  write("glob/.editorconfig", "[f[12].xml]\nindent_size = 7\n[f?.xsl]\nindent_size = 6\n");
  // The brackets in this value belong to a name to preserve and must not be taken for a section.
  write("value/.editorconfig", "[*.xml]\npelmot_options = --preserve a[1]\n");
  // "none/" is not created on disk; names in it still get what the root file says.
  const std::vector<std::string> directories = {"",      "sub/",  "sub/deep/",
                                                "glob/", "none/", "value/"};
  const std::vector<std::string> names = {
      "a.xml",  "b.xml", "f1.xml",       "f2.xml",          "f3.xml", "f1.xsl", "x.xsl",
      "x.xslt", "y.svg", "Makefile.xml", "notMakefile.xml", ".xml",   "a.XML",  "c.txt"};
  EditorConfig editorconfig(root_);
  // The second pass repeats the same questions, so that answers kept from the first are compared
  // as well.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& directory : directories) {
      for (const std::string& name : names) {
        const std::string path = directory + name;
        const FileSettings& cached = editorconfig.settings_for(path);
        EXPECT_EQ(describe(cached), describe(read_settings(root_ + "/" + path))) << path;
      }
    }
  }
  // The tree does set options: files of one directory get different ones.
  const auto options = [&](const std::string& path) {
    return editorconfig.settings_for(path).options;
  };
  // The names f1.xml and f3.xml differ in one digit: [f[12].xml] takes the first and gives 7,
  // while the other falls back to the root's 3.
  EXPECT_EQ(options("glob/f1.xml").indent, 7);
  EXPECT_EQ(options("glob/f3.xml").indent, 3);
  EXPECT_EQ(options("glob/f1.xsl").indent, 6);
  // Sections add up across directories: the indent of 6 comes from glob/, selfclose from the
  // root's section for .xsl and .xslt.
  EXPECT_TRUE(options("glob/f1.xsl").selfclose);
  EXPECT_EQ(options("sub/a.xml").byte_order_mark, ByteOrderMark::always);
  EXPECT_EQ(options("sub/b.xml").byte_order_mark, ByteOrderMark::never);
  EXPECT_TRUE(options("sub/b.xml").eof_newline);
  // Neither [*.x{m,s}l] nor [a.xml] applies, because letter case counts.
  EXPECT_FALSE(options("sub/a.XML").eof_newline);
  EXPECT_EQ(options("sub/deep/x.xsl").indent, 5);
  // [*.xsl] in the nearest directory does not cover .xslt, so the root's 3 stays, whereas x.xsl
  // gets 5.
  EXPECT_EQ(options("sub/deep/x.xslt").indent, 3);
  EXPECT_EQ(options("Makefile.xml").end_of_line, EndOfLine::crlf);
  // [Makefile.xml] names a whole file, not an ending.
  EXPECT_EQ(options("notMakefile.xml").end_of_line, EndOfLine::copied);
  EXPECT_EQ(options("none/y.svg").indent_char, "\t");
  EXPECT_EQ(options("value/a.xml").preserve, std::vector<std::string>{"a[1]"});
  // Relative to the working directory, or absolute, with "." and "..".
  EXPECT_EQ(options(root_ + "/glob/../glob/./f2.xml").indent, 7);
}

// A file that libeditorconfig cannot parse, or that cannot be read (which it
// would pass over), fails the files under it.
TEST_F(EditorConfigTree, UnusableFileIsAnError) {
  // The fourth line has neither a section nor a "=", and its number is expected in the message.
  write(".editorconfig", "root = true\n[*]\nindent_size = 3\nno property here\n");
  // This makes sub/.editorconfig a directory, which cannot be read as a file even by root, unlike
  // a file without read permission.
  write("sub/.editorconfig/x", "");
  EditorConfig editorconfig(root_);
  EXPECT_EQ(editorconfig.settings_for("a.xml").error,
            "cannot parse " + root_ + "/.editorconfig at line 4");
  // The root file is broken too, but the unreadable one nearer to the file is what gets reported.
  EXPECT_EQ(editorconfig.settings_for("sub/a.xml").error,
            "cannot read " + root_ + "/sub/.editorconfig");
  // sub/deeper has no .editorconfig of its own, so the failure comes from the directory above it.
  EXPECT_EQ(editorconfig.settings_for("sub/deeper/a.xml").error,
            "cannot read " + root_ + "/sub/.editorconfig");
}

}  // namespace
}  // namespace pelmot
