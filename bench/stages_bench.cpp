// Stage micro-benchmarks on a real document: decoding, tokenizing and whole
// formatting, in bytes of input per second. Each benchmark checks its result once
// before timing; a wrong result is reported as an error and not timed.
//
// The document is PELMOT_BENCH_DOCUMENT (environment variable, else the path set
// at build time); without it the program says so and runs nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "decode/code_points.hpp"
#include "layout/layout.hpp"
#include "pelmot/pelmot.hpp"
#include "text/utf8.hpp"
#include "tokenize/tokens.hpp"

namespace {

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Calls `f` with each code point of well-formed UTF-8 `text`.
template <typename F>
void for_each_code_point(std::string_view text, F f) {
  for (std::size_t i = 0; i < text.size(); i += pelmot::sequence_length(text[i])) {
    f(pelmot::code_point_at(text, i));
  }
}

// `text` as UTF-16LE bytes with a byte-order mark.
std::string to_utf16le(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  auto unit = [&](std::uint32_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  };
  for_each_code_point(text, [&](char32_t c) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  });
  return bytes;
}

// `text` with every character above U+00FF replaced by "?": its ISO-8859-1
// bytes, and the same text in UTF-8 (what decoding those bytes must give).
struct Latin1 {
  std::string bytes;
  std::string text;
};
Latin1 to_latin1(std::string_view text) {
  Latin1 out;
  for_each_code_point(text, [&](char32_t c) {
    if (c > 0xFF) c = '?';
    out.bytes.push_back(static_cast<char>(c));
    pelmot::push_utf8(out.text, c);
  });
  return out;
}

struct Inputs {
  std::string utf8;   // the document, without a byte-order mark
  std::string utf16;  // the same in UTF-16LE
  Latin1 latin1;      // its ISO-8859-1 form, labelled so by its declaration
};

const Inputs* inputs = nullptr;

void set_counters(benchmark::State& state, std::size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes_per_iteration));
}

// decode_input consumes its argument, so each iteration copies the input with
// the timer stopped.
void run_decode(benchmark::State& state, const std::string& bytes, const std::string& expected) {
  if (pelmot::decode_input(bytes) != expected) {
    state.SkipWithError("decode_input gave a different text than expected");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = bytes;
    state.ResumeTiming();
    std::string text = pelmot::decode_input(std::move(copy));
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, bytes.size());
}

void BM_decode_utf8(benchmark::State& state) { run_decode(state, inputs->utf8, inputs->utf8); }
void BM_decode_utf16(benchmark::State& state) { run_decode(state, inputs->utf16, inputs->utf8); }
void BM_decode_latin1(benchmark::State& state) {
  run_decode(state, inputs->latin1.bytes, inputs->latin1.text);
}

void BM_parse_xml(benchmark::State& state) {
  const std::string& text = inputs->utf8;
  {
    const pelmot::TokenArray tokens = pelmot::parse_xml(text);
    std::size_t open = 0, close = 0;
    for (const pelmot::XmlToken& token : tokens.tokens) {
      open += std::holds_alternative<pelmot::OpenTag>(token);
      close += std::holds_alternative<pelmot::CloseTag>(token);
    }
    if (tokens.tokens.empty() || open == 0 || tokens.attributes.empty()) {
      state.SkipWithError("parse_xml found no start tags or no attributes");
      return;
    }
    if (open != close) {
      state.SkipWithError(
          "parse_xml: start tags and end tags of a well-formed document differ in number");
      return;
    }
    state.counters["tokens"] = static_cast<double>(tokens.tokens.size());
  }
  for (auto _ : state) {
    pelmot::TokenArray tokens = pelmot::parse_xml(text);
    benchmark::DoNotOptimize(tokens.tokens.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, text.size());
}

void run_format(benchmark::State& state, const pelmot::FormatOptions& options) {
  const std::string& text = inputs->utf8;
  {
    const std::string result = pelmot::format(text, options);
    if (result.empty() || !pelmot::is_valid_utf8(result)) {
      state.SkipWithError("format gave an empty result or one that is not UTF-8");
      return;
    }
    const bool compress_ok = !options.compress || result.size() < text.size();
    const bool indent_ok = options.compress || result.find('\n') != std::string::npos;
    if (!compress_ok || !indent_ok) {
      state.SkipWithError(options.compress ? "format -c did not make the document smaller"
                                           : "format wrote no line breaks");
      return;
    }
    state.counters["output_ratio"] =
        static_cast<double>(result.size()) / static_cast<double>(text.size());
  }
  for (auto _ : state) {
    std::string result = pelmot::format(text, options);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, text.size());
}

void BM_format_default(benchmark::State& state) { run_format(state, {}); }
void BM_format_compress(benchmark::State& state) {
  pelmot::FormatOptions options;
  options.compress = true;
  run_format(state, options);
}

// The structure pass of the layout analysis on its own: tokenizing and
// classifying every element. BM_format_* minus this is the writing pass
// (tokenizing again, laying out and writing each token).
void BM_scan_structure(benchmark::State& state) {
  const std::string& text = inputs->utf8;
  {
    const pelmot::StructureScan scan = pelmot::scan_structure(text);
    if (scan.classes.empty() || scan.max_depth == 0) {
      state.SkipWithError("scan_structure found no elements or no nesting");
      return;
    }
  }
  for (auto _ : state) {
    pelmot::StructureScan scan = pelmot::scan_structure(text);
    benchmark::DoNotOptimize(scan.classes.size());
    benchmark::ClobberMemory();
  }
  set_counters(state, text.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* path = std::getenv("PELMOT_BENCH_DOCUMENT");
  if (path == nullptr || *path == '\0') path = PELMOT_BENCH_DOCUMENT;
  std::optional<std::string> bytes = read_file(path);
  if (!bytes || bytes->empty()) {
    std::fprintf(stderr,
                 "pelmot_stages_bench: cannot read %s; no benchmarks run "
                 "(install shared-mime-info or set PELMOT_BENCH_DOCUMENT)\n",
                 path);
    return 0;
  }
  if (bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
  if (!pelmot::is_valid_utf8(*bytes)) {
    std::fprintf(stderr, "pelmot_stages_bench: %s is not UTF-8; no benchmarks run\n", path);
    return 0;
  }

  static Inputs loaded;
  loaded.utf8 = std::move(*bytes);
  loaded.utf16 = to_utf16le(loaded.utf8);
  std::string labelled = loaded.utf8;
  if (const std::size_t at = labelled.find("encoding=\"UTF-8\"");
      at != std::string::npos && at < labelled.find('>')) {
    labelled.replace(at, 16, "encoding=\"ISO-8859-1\"");
  }
  loaded.latin1 = to_latin1(labelled);
  inputs = &loaded;

  benchmark::RegisterBenchmark("decode_input/utf8", BM_decode_utf8);
  benchmark::RegisterBenchmark("decode_input/utf16", BM_decode_utf16);
  benchmark::RegisterBenchmark("decode_input/latin1", BM_decode_latin1);
  benchmark::RegisterBenchmark("parse_xml", BM_parse_xml);
  benchmark::RegisterBenchmark("scan_structure", BM_scan_structure);
  benchmark::RegisterBenchmark("format/default", BM_format_default);
  benchmark::RegisterBenchmark("format/compress", BM_format_compress);
  benchmark::AddCustomContext("document", path);
  benchmark::AddCustomContext("document_bytes", std::to_string(loaded.utf8.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
