// Properties of format on the fixture documents: formatting is stable when
// repeated, and the output is well-formed XML.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chunks.hpp"
#include "format_file.hpp"
#include "layout/layout.hpp"
#include "layout/plan.hpp"
#include "pelmot/format.hpp"
#include "pipeline.hpp"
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
};

FormatOptions with(void (*set)(FormatOptions&)) {
  FormatOptions o;
  set(o);
  return o;
}

const OptionSet kOptionSets[] = {
    {"(default)", FormatOptions()},
    {"-l", with([](FormatOptions& o) { o.inline_formatting = false; })},
    {"-b", with([](FormatOptions& o) { o.blanks = true; })},
    {"-a -E", with([](FormatOptions& o) { o.preserve_attributes = o.encode_attributes = true; })},
    {"-c", with([](FormatOptions& o) { o.compress = true; })},
    {"-s", with([](FormatOptions& o) { o.selfclose = true; })},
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
      const std::string once = format(text, set.options);
      EXPECT_EQ(format(once, set.options), once)
          << path.filename() << " with " << set.flags << " changes on a second run";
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
// text, and whitespace runs of every line-break kind. Rich documents also hold
// attributes, text at the top level, declarations anywhere, and malformed
// markup of every kind that the tokenizer reads by rules of its own. A fixed
// seed keeps the verdict the same on every machine.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(std::uint32_t seed, bool rich = false) : random_(seed), rich_(rich) {}

  std::string document() {
    std::string doc;
    if (chance(3)) doc += "<?xml version=\"1.0\"?>";
    const int items = pick(6);
    for (int k = 0; k < items; ++k) {
      whitespace(doc);
      item(doc, 0);
    }
    whitespace(doc);
    if (rich_ && chance(6)) doc += any(kUnterminated);
    return doc;
  }

 private:
  std::mt19937 random_;
  bool rich_;

  // Constructs that run to the end of the text.
  static constexpr const char* kUnterminated[] = {
      "<!-- abc", "<![CDATA[x", "<a b='open", "<?pi x", "<!DOCTYPE d", "</a", "<", "<!-", "<a/"};

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int one_in) { return pick(one_in) == 0; }
  template <std::size_t N>
  const char* any(const char* const (&pieces)[N]) {
    return pieces[pick(N)];
  }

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
    if (rich_ && chance(3)) return rich_item(doc);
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
        // Text at the top level (not XML) takes in the line feeds written
        // next to it; only rich documents have it.
        if (depth > 0 || rich_) doc += chance(2) ? "text" : "two words";
        break;
      case 4:
        doc += "<";
        doc += kNames[pick(4)];
        if (chance(3)) doc += " xml:space=\"preserve\"";
        attributes(doc);
        if (rich_) rich_attributes(doc);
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

  void rich_attributes(std::string& doc) {
    static const char* const kAttributes[] = {
        " x=\"1\"", " y='say \"hi\"'", " z=\"a&amp;b &#10;\"", " w=\"& <>\"", " u='it&apos;s'",
        " t=\"l1\r\nl2\tx\"", " x=\"d\" x=\"2\"", " flag", " xml:space=\"preserve\"",
        " xml:space='default'", " k = \"v\"", " k=1", " =\"q\"", " \u00e9=\"\u00e9\"",
        // Longer lists are ordered another way.
        " a1=\"1\" a2=\"2\" a3=\"3\" a4=\"4\" a5=\"5\" a6=\"6\" a7=\"7\" a8=\"8\" a9=\"9\" b1=\"1\""
        " b2=\"2\" b3=\"3\" b4=\"4\" b5=\"5\" b6=\"6\" b7=\"7\" b8=\"8\""};
    for (int k = pick(3); k > 0; --k) doc += any(kAttributes);
  }

  void rich_item(std::string& doc) {
    static const char* const kTexts[] = {
        "text", "two words", " a ",    "x&amp;y", "a < b", "]]>", "&",  "\u00a0x\u00a0",
        "a\tb", "x>y",       "a\r\nb", "-",       "?>",    "/>",  "\r", "x\r",
        "]]",   "a\n\n\nb",  "\u00e9"};
    static const char* const kComments[] = {"<!-- c -->", "<!--a--b-->",        "<!--x- -->",
                                            "<!---->",    "<!--\r\n x \r\n-->", "<!--a\r\r\nb-->",
                                            "<!--a->b-->"};
    static const char* const kInstructions[] = {"<?pi x?>",    "<?pi?>",
                                                "<?pi  a  ?>", "<?pi a?b?>",
                                                "<? x ?>",     "<?xml-stylesheet href='a'?>"};
    static const char* const kDeclarations[] = {
        "<?xml version=\"1.0\"?>", "<?xml version='1.1' encoding='latin1' standalone='yes'?>",
        "<?xml?>", "<?xml version='1\"0'?>", "<?xml version=1'\"0?>"};
    static const char* const kOthers[] = {"<![CDATA[x]]>",
                                          "<![CDATA[]]>",
                                          "<![CDATA[a]]b]]>",
                                          "<![CDATA[\r\n]]>",
                                          "<!DOCTYPE r [<!ENTITY e '>'>]>",
                                          "<!DOCTYPE d\n  [\n  <!ELEMENT d ANY>\n]>",
                                          "<!x>",
                                          "<!-x>"};
    static const char* const kMalformed[] = {"<>",
                                             "< a>",
                                             "<a<b>",
                                             "</a >",
                                             "</a/>",
                                             "</>",
                                             "<a/ >",
                                             "<a / >",
                                             "<a/x>",
                                             "<> </>",
                                             "<\u00e9></\u00e9>"};
    switch (pick(7)) {
      case 0:
        doc += any(kTexts);
        break;
      case 1:
        doc += any(kComments);
        break;
      case 2:
        doc += any(kInstructions);
        break;
      case 3:
        doc += any(kDeclarations);
        break;
      case 4:
        doc += any(kOthers);
        break;
      case 5:
        doc += any(kMalformed);
        break;
      default:
        doc += "<p";
        rich_attributes(doc);
        doc += chance(2) ? "/>" : " />";
    }
  }
};

// Formatting settles in one run. With blanks, the line breaks a result keeps,
// it keeps again, at every indentation.
TEST(FormatProperty, SettlesOnGeneratedDocuments) {
  const OptionSet kSets[] = {
      {"-b", with([](FormatOptions& o) { o.blanks = true; })},
      {"-b -i 0", with([](FormatOptions& o) { o.blanks = true, o.indent = 0; })},
      {"-b -i 1", with([](FormatOptions& o) { o.blanks = true, o.indent = 1; })},
      {"-b -i 3 -I TAB",
       with([](FormatOptions& o) { o.blanks = true, o.indent = 3, o.indent_char = "\t"; })},
      {"-b -l", with([](FormatOptions& o) { o.blanks = true, o.inline_formatting = false; })},
      {"(default)", FormatOptions()},
      {"-l", with([](FormatOptions& o) { o.inline_formatting = false; })},
      {"-s", with([](FormatOptions& o) { o.selfclose = true; })},
      {"-c", with([](FormatOptions& o) { o.compress = true; })},
      {"-b -p pre", with([](FormatOptions& o) { o.blanks = true, o.preserve = {"pre"}; })},
      // Every line break outside attribute values is one of a kind, so the
      // first of them gives the same style again.
      {"--end-of-line crlf", with([](FormatOptions& o) { o.end_of_line = EndOfLine::crlf; })},
      {"--end-of-line auto -b -p pre", with([](FormatOptions& o) {
         o.end_of_line = EndOfLine::from_input, o.blanks = true, o.preserve = {"pre"};
       })},
      {"--end-of-line auto -c",
       with([](FormatOptions& o) { o.end_of_line = EndOfLine::from_input, o.compress = true; })},
  };
  DocumentGenerator generator(20261216);
  int failures = 0;
  for (int n = 0; n < 5000 && failures < 5; ++n) {
    const std::string doc = generator.document();
    for (const OptionSet& set : kSets) {
      const std::string settled = format(doc, set.options);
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

// One run is its own fixed point: formatting a result again with the same
// options gives it back, so that a check right after a rewrite passes.
// Checked on generated documents, plain and rich, the fixtures, the fuzzing
// seeds, and a sample of the corpus test's files: every second one, up to the
// line that reaches 64 KiB (the whole files take minutes under the sanitizers).
const OptionSet kOneRunSets[] = {
    {"(default)", FormatOptions()},
    {"-s", with([](FormatOptions& o) { o.selfclose = true; })},
    {"-c", with([](FormatOptions& o) { o.compress = true; })},
    {"-l", with([](FormatOptions& o) { o.inline_formatting = false; })},
    {"-b", with([](FormatOptions& o) { o.blanks = true; })},
    {"-C", with([](FormatOptions& o) { o.correction = false; })},
    {"-a", with([](FormatOptions& o) { o.preserve_attributes = true; })},
    {"-E", with([](FormatOptions& o) { o.encode_attributes = true; })},
    {"-n", with([](FormatOptions& o) { o.eof_newline = true; })},
    {"-p pre", with([](FormatOptions& o) { o.preserve = {"pre"}; })},
    {"-i 0", with([](FormatOptions& o) { o.indent = 0; })},
    {"-I TAB", with([](FormatOptions& o) { o.indent_char = "\t"; })},
    {"-s -b", with([](FormatOptions& o) { o.selfclose = o.blanks = true; })},
    {"-c -b", with([](FormatOptions& o) { o.compress = o.blanks = true; })},
    {"-l -s", with([](FormatOptions& o) { o.inline_formatting = false, o.selfclose = true; })},
    {"-n -b", with([](FormatOptions& o) { o.eof_newline = o.blanks = true; })},
    {"-l -b -s",
     with([](FormatOptions& o) { o.inline_formatting = false, o.blanks = o.selfclose = true; })},
    {"-p pre -s", with([](FormatOptions& o) { o.preserve = {"pre"}, o.selfclose = true; })},
    {"-C -l", with([](FormatOptions& o) { o.correction = o.inline_formatting = false; })},
    {"-C -b -n",
     with([](FormatOptions& o) { o.correction = false, o.blanks = o.eof_newline = true; })},
    {"--end-of-line crlf -C -s", with([](FormatOptions& o) {
       o.end_of_line = EndOfLine::crlf, o.correction = false, o.selfclose = true;
     })},
    {"--end-of-line auto -b -n", with([](FormatOptions& o) {
       o.end_of_line = EndOfLine::from_input, o.blanks = o.eof_newline = true;
     })},
    {"--byte-order-mark keep -l", with([](FormatOptions& o) {
       o.byte_order_mark = ByteOrderMark::keep, o.inline_formatting = false;
     })},
};

struct Document {
  std::string path;  // empty for a generated document
  std::string text;
};

std::vector<Document> read_documents(const std::vector<fs::path>& paths) {
  std::vector<Document> documents;
  for (const fs::path& path : paths) documents.push_back({path.string(), read_file(path)});
  return documents;
}

std::vector<Document> generated_documents(std::uint32_t seed, int count, bool rich) {
  DocumentGenerator generator(seed, rich);
  std::vector<Document> documents;
  for (int n = 0; n < count; ++n) {
    documents.push_back({"", generator.document()});
  }
  return documents;
}

std::vector<fs::path> files_in(const fs::path& directory) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(directory)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The output of a command, or nothing when it fails.
std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, got);
  return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

// Every second of the XML-like files that dpkg lists for the corpus test's
// packages, in sorted order; nothing when they are not installed.
std::vector<fs::path> corpus_sample() {
  const char* const packages = "shared-mime-info iso-codes adwaita-icon-theme";
  const auto status = command_output(std::string("dpkg-query -W -f='${db:Status-Status} ' ") +
                                     packages + " 2>/dev/null");
  if (status != "installed installed installed ") return {};
  const auto listing = command_output(std::string("dpkg-query -L ") + packages);
  if (!listing) return {};
  std::vector<fs::path> files;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    const fs::path path = line;
    const std::string suffix = path.extension().string();
    const bool xml_like = suffix == ".xml" || suffix == ".svg" || suffix == ".xsl" ||
                          suffix == ".xsd" || suffix == ".rng" || suffix == ".ui";
    if (xml_like && !fs::is_symlink(path) && fs::is_regular_file(path)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  std::vector<fs::path> sample;
  for (std::size_t k = 0; k < files.size(); k += 2) sample.push_back(files[k]);
  return sample;
}

// Formats each document once and its result again, under every option set;
// a few documents that change on the second run are reported per option set.
void expect_one_run_settles(const std::vector<Document>& documents) {
  for (const OptionSet& set : kOneRunSets) {
    int failures = 0;
    for (const Document& document : documents) {
      const std::string once = format(document.text, set.options);
      const std::string twice = format(once, set.options);
      if (twice != once && ++failures <= 3) {
        const auto at = static_cast<std::size_t>(
            std::mismatch(once.begin(), once.end(), twice.begin(), twice.end()).first -
            once.begin());
        const std::size_t from = at < 60 ? 0 : at - 60;
        ADD_FAILURE() << set.flags << " on "
                      << (document.path.empty() ? ::testing::PrintToString(document.text)
                                                : document.path)
                      << "\nfirst run:  " << ::testing::PrintToString(once.substr(from, 120))
                      << "\nsecond run: " << ::testing::PrintToString(twice.substr(from, 120));
      }
    }
    EXPECT_EQ(failures, 0) << "documents that change on a second run with " << set.flags;
  }
}

TEST(FormatProperty, OneRunSettlesOnGeneratedDocuments) {
  std::vector<Document> documents = generated_documents(20261216, 1000, false);
  const std::vector<Document> rich = generated_documents(20261217, 2500, true);
  documents.insert(documents.end(), rich.begin(), rich.end());
  expect_one_run_settles(documents);
}

TEST(FormatProperty, OneRunSettlesOnFiles) {
  std::vector<Document> documents = read_documents(fixtures());
  const std::vector<Document> seeds = read_documents(files_in(PELMOT_FUZZ_DOCUMENTS));
  documents.insert(documents.end(), seeds.begin(), seeds.end());
  expect_one_run_settles(documents);
}

TEST(FormatProperty, OneRunSettlesOnCorpusSample) {
  const std::vector<fs::path> sample = corpus_sample();
  if (sample.empty()) {
    GTEST_SKIP() << "the Debian packages shared-mime-info, iso-codes and adwaita-icon-theme "
                    "are not installed (scripts/install-deps installs them)";
  }
  std::vector<Document> documents = read_documents(sample);
  constexpr std::size_t head = 64 * 1024;
  for (Document& document : documents) {
    const std::size_t line_end = document.text.find('\n', head);
    if (line_end != std::string::npos) document.text.resize(line_end + 1);
  }
  expect_one_run_settles(documents);
}

// The text read through a window gives the same result as the text held
// whole, whatever the window's size: every construct boundary falls on a
// window edge somewhere.
std::string format_through_window(std::string_view text, std::size_t window_size,
                                  const FormatOptions& options) {
  const std::size_t close = text.rfind("?>");
  const auto open = [text] { return text_reader(text); };
  std::string result;
  Window window(window_size);
  format_windowed(
      open, {}, text.size(), close, window, make_plan(options), false,
      [&](std::string_view piece) { result += piece; }, nullptr);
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
  std::string format(std::string_view text, std::size_t window_size, const FormatOptions& options,
                     std::uint64_t chunk_bytes = FormatPlan::default_chunk_bytes) {
    std::string result;
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      return "cannot write " + name_;
    }
    FormatPlan plan = make_plan(options);
    plan.chunk_bytes = chunk_bytes;
    format_regular_file(
        fd_, plan, [&](std::string_view piece) { result += piece; }, Refuse::nothing, window_size);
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

// A text cut into chunks written on several threads gives the result of the
// text written in one go: chunks from one byte on, so that a cut falls after
// every end tag somewhere, in memory, through a window and through a file.
std::string format_in_chunks(std::string_view text, const FormatOptions& options,
                             std::uint32_t threads, std::uint64_t chunk_bytes) {
  FormatPlan plan = make_plan(options);
  plan.threads = threads;
  plan.chunk_bytes = chunk_bytes;
  InputTraits input;
  if (plan.end_of_line == EndOfLine::from_input) {
    TokenSource tokens(text);
    input.crlf = first_line_break_is_crlf(tokens);
  }
  settle_input(plan, input);
  return format_whole(text, plan, nullptr);
}

std::string format_in_chunks_through_file(FileThroughWindow& file, std::string_view text,
                                          const FormatOptions& options, std::uint32_t threads,
                                          std::uint64_t chunk_bytes, std::size_t window_size) {
  FormatOptions threaded = options;
  threaded.threads = threads;
  return file.format(text, window_size, threaded, chunk_bytes);
}

TEST(FormatProperty, ChunkedEqualsWhole) {
  std::vector<std::string> texts;
  for (const fs::path& path : fixtures()) texts.push_back(read_file(path));
  DocumentGenerator plain(5);
  DocumentGenerator rich(6, true);
  for (int n = 0; n < 80; ++n) {
    texts.push_back(plain.document());
    texts.push_back(rich.document());
  }
  const std::string deep = [] {
    std::string text;
    for (int k = 0; k < 5000; ++k) text += "<a>";
    for (int k = 0; k < 5000; ++k) text += "x</a>";
    return text;
  }();
  // Without line breaks, a chunk finds its start after an end tag near its
  // mark: here text that looks like end tags and empty-element tags, in a
  // comment, a value, CDATA, an instruction and a doctype, and tags across
  // marks.
  std::string lookalikes = "<r>";
  for (int k = 0; k < 12; ++k) {
    lookalikes += "<!-- </a> <b/>\t</c > --><v t='</x>' u=\"<y/>\"/><![CDATA[</z>]]>";
    lookalikes += "<?p </q>?><!DOCTYPE d [<!-- </e> -->]><a>1</a><b>2</b   ><c>3</c d><e / >";
    lookalikes += "<" + std::string(300, 'n') + ">x</" + std::string(300, 'n') + ">";
    lookalikes += "<e f='" + std::string(300, 'v') + "'/>";
  }
  lookalikes += "</r>";
  // Preserved regions across cuts, closed by a name of the list or not at
  // all; elements that hold text only after their first cut; surplus end
  // tags; a text deeper than any cut; and the lookalikes.
  texts.insert(texts.end(), {"<r><p xml:space='preserve'> <a> x </a>\n <b/> </p><q> y </q></r>",
                             "<r xml:space='preserve'><a> </a> <b> </b></r><s> <t/> </s>",
                             "<r><pre><a> </a> <b/> </x></pre> <c> </c></r>",
                             "<r><a></a><b></b>late text<c></c></r>", "</x></y><a></a></b><c/>",
                             deep, lookalikes});
  const FormatOptions sets[] = {
      FormatOptions(),
      with([](FormatOptions& o) { o.compress = true; }),
      with([](FormatOptions& o) { o.blanks = true, o.preserve = {"pre"}; }),
      with([](FormatOptions& o) { o.inline_formatting = false, o.eof_newline = true; }),
      with([](FormatOptions& o) { o.end_of_line = EndOfLine::crlf, o.correction = false; }),
      with([](FormatOptions& o) { o.end_of_line = EndOfLine::from_input, o.selfclose = true; })};
  FileThroughWindow file;
  // Chunks from one byte, on two to four threads, in memory and through a
  // file read through a small window or a large one; two of them in turn for
  // each text and options.
  const struct {
    std::uint64_t chunk_bytes;
    std::uint32_t threads;
    bool from_file;
    std::size_t window;
  } runs[] = {{1, 2, false, 0}, {1, 3, true, 7}, {3, 4, false, 0}, {64, 4, true, 4096}};
  int failures = 0;
  std::size_t turn = 0;
  for (const std::string& text : texts) {
    for (const FormatOptions& options : sets) {
      const std::string whole = format(text, options);
      ++turn;
      for (const auto& run : {runs[turn % 4], runs[(turn + 1) % 4]}) {
        const std::string chunked =
            run.from_file ? format_in_chunks_through_file(file, text, options, run.threads,
                                                          run.chunk_bytes, run.window)
                          : format_in_chunks(text, options, run.threads, run.chunk_bytes);
        if (failures < 5 && chunked != whole) {
          ++failures;
          ADD_FAILURE() << (run.from_file ? "file, " : "") << "chunks of " << run.chunk_bytes
                        << " on " << run.threads << " threads: " << ::testing::PrintToString(text)
                        << "\nwhole:   " << ::testing::PrintToString(whole)
                        << "\nchunked: " << ::testing::PrintToString(chunked);
        }
      }
    }
  }
}

// How many chunks are written again, in memory: none where the structure
// pass tells the whole layout at each cut, that is outside preserved regions.
// Without line breaks the cuts are found without it.
std::size_t chunks_written_again(std::string_view text, const FormatOptions& options,
                                 std::uint32_t threads, std::uint64_t chunk_bytes,
                                 std::string& result) {
  FormatPlan plan = make_plan(options);
  plan.threads = threads;
  plan.chunk_bytes = chunk_bytes;
  settle_input(plan, {});
  const ChunkReader read = [text](std::uint64_t begin, std::uint64_t end, Window&,
                                  const std::function<void(TokenSource&)>& use) {
    TokenSource tokens(text.substr(begin, end - begin));
    use(tokens);
  };
  const auto emit = [&](std::string_view piece) { result.append(piece); };
  const StructureScan structure =
      plan.structure_pass ? scan_structure(text, Chunking{chunk_bytes, 0}) : StructureScan();
  return write_in_chunks(structure, text.size(), plan, read, 1, emit);
}

TEST(FormatProperty, ChunksAreWrittenOnce) {
  DocumentGenerator generator(8);
  const FormatOptions sets[] = {FormatOptions(),
                                with([](FormatOptions& o) { o.inline_formatting = false; })};
  const FormatOptions compress = with([](FormatOptions& o) { o.compress = true; });
  for (int n = 0; n < 300; ++n) {
    const std::string text = generator.document();
    if (text.find("xml:space") != std::string::npos) continue;
    for (const FormatOptions& options : sets) {
      std::string result;
      EXPECT_EQ(chunks_written_again(text, options, 2, 1, result), 0u)
          << ::testing::PrintToString(text);
      EXPECT_EQ(result, format(text, options));
    }
  }
  // Cuts found without the structure pass, in a document of many chunks.
  std::string many = "<r>";
  for (int k = 0; k < 2000; ++k) many += "<a> x </a>\n";
  many += "</r>";
  for (const std::uint32_t threads : {2, 4}) {
    std::string result;
    EXPECT_EQ(chunks_written_again(many, compress, threads, 256, result), 0u);
    EXPECT_EQ(result, format(many, compress));
  }
  // A region that spans the document: once a chunk is known to end in it,
  // the chunks begun after that start in it, with cuts found either way.
  std::string preserved = "<r xml:space='preserve'>";
  for (int k = 0; k < 1000; ++k) preserved += "<a> x </a>";
  preserved += "</r>";
  for (const FormatOptions& options : {FormatOptions(), compress}) {
    for (const std::uint32_t threads : {2, 4}) {
      std::string result;
      EXPECT_LE(chunks_written_again(preserved, options, threads, 64, result), 2 * threads);
      EXPECT_EQ(result, format(preserved, options));
    }
  }
}

// A failure on any thread, in reading a chunk or in taking a piece of the
// result, comes out of the call once the threads have stopped; nothing after
// the failed piece is handed over.
TEST(FormatProperty, ChunkFailuresStopEveryThread) {
  std::string text = "<r>";
  for (int k = 0; k < 2000; ++k) text += "<a> x </a>";
  text += "</r>";
  FormatPlan plan = make_plan(FormatOptions());
  plan.threads = 4;
  settle_input(plan, {});
  const StructureScan structure = scan_structure(text, Chunking{256, 0});
  ASSERT_GT(structure.chunk_starts.size(), 20u);
  struct Failure {};
  for (const std::size_t failing : {0, 1, 7, 20}) {
    const ChunkReader read = [&](std::uint64_t begin, std::uint64_t end, Window&,
                                 const std::function<void(TokenSource&)>& use) {
      if (failing > 0 && begin == structure.chunk_starts[failing - 1].offset) throw Failure();
      TokenSource tokens(std::string_view(text).substr(begin, end - begin));
      use(tokens);
    };
    std::size_t pieces = 0;
    const auto emit = [&](std::string_view) {
      if (failing == 0 && pieces == 3) throw Failure();
      ++pieces;
    };
    EXPECT_THROW(write_in_chunks(structure, text.size(), plan, read, 1, emit), Failure) << failing;
    EXPECT_EQ(pieces, failing == 0 ? 3 : failing) << failing;
  }
}

}  // namespace
}  // namespace pelmot
