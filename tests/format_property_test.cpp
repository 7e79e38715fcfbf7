// Properties of format on the fixture documents: formatting is stable when
// repeated, and the output is well-formed XML.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pelmot/format.hpp"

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
  for (const char* name : {"config.xml", "page.xhtml", "drawing.svg", "report.xml", "catalogue.xml"})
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
      "    except x.ExpatError as e: open(os.path.join(d, str(i) + \".err\"), \"w\").write(str(e))\n' " +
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
    {"-a -E", with([](FormatOptions& o) { o.preserve_attributes = o.encode_attributes = true; }), 1},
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
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_FALSE(errors[i]) << paths[i] << ": " << errors[i].value_or("");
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
    EXPECT_FALSE(errors[i]) << labels[i] << ": " << errors[i].value_or("") << "\noutput:\n" << outputs[i];
}

}  // namespace
}  // namespace pelmot
