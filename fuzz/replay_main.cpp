// Runs a fuzz target once on every file named, or in a directory named, on the
// command line. A directory that does not exist is skipped; no input at all is
// an error. "--prefixes=HEX,HEX,..." makes each later input run once with each
// of those bytes put in front ("--prefixes=" goes back to the plain input).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::string> parse_prefixes(std::string_view list) {
  std::vector<std::string> prefixes;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(','), list.size());
    const std::string_view hex = list.substr(0, end);
    std::string bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
      bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
    }
    prefixes.push_back(bytes);
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  if (prefixes.empty()) prefixes.emplace_back();
  return prefixes;
}

std::size_t runs = 0;

// Runs the target on the input in a heap block of exactly its size.
void run(const fs::path& path, const std::vector<std::string>& prefixes) {
  std::ifstream in(path, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const std::string& prefix : prefixes) {
    const std::string input = prefix + content;
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
    std::memcpy(copy.get(), input.data(), input.size());
    std::fprintf(stderr, "%s\n", path.c_str());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    ++runs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> prefixes{""};
  std::size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--prefixes=")) {
      prefixes = parse_prefixes(arg.substr(std::strlen("--prefixes=")));
      continue;
    }
    const fs::path path(arg);
    if (fs::is_directory(path)) {
      std::vector<fs::path> entries;
      for (const auto& entry : fs::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) entries.push_back(entry.path());
      }
      std::sort(entries.begin(), entries.end());
      for (const fs::path& entry : entries) run(entry, prefixes);
      files += entries.size();
    } else if (fs::is_regular_file(path)) {
      run(path, prefixes);
      ++files;
    } else if (fs::exists(path)) {
      std::fprintf(stderr, "%s: not a file or directory\n", argv[i]);
      return 2;
    }
  }
  if (files == 0) {
    std::fprintf(stderr, "no input to replay\n");
    return 2;
  }
  std::printf("replayed %zu files in %zu runs\n", files, runs);
  return 0;
}
