// Bytes to decode_input to format, under options read from the first four bytes:
//   byte 0: compress, selfclose, selfclose_space, not inline_formatting,
//           not correction, blanks, eof_newline, preserve_attributes (bits 0-7)
//   byte 1: encode_attributes (bit 0); indent (bits 1-7, counted from 2, mod 9)
//   byte 2: the indent text (mod 6)
//   byte 3: the preserve list, one bit per name (bits 0-5); end_of_line
//           (bits 6-7: copied, lf, crlf, from_input)
// All-zero bytes give the default options. The rest of the input is the document.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "layout/plan.hpp"
#include "pelmot/format.hpp"
#include "pelmot/text.hpp"
#include "pipeline.hpp"
#include "tokenize/token_source.hpp"
#include "tokenize/tokens.hpp"

namespace pelmot::fuzz {
namespace {

constexpr std::size_t header_size = 4;
constexpr std::array<std::string_view, 6> indent_texts = {" ",  "\t",     "",
                                                          "ab", "\u00e9", "\U0001F600"};
constexpr std::array<std::string_view, 6> preserve_names = {"pre", "a", "x:y", "b", "\u00e9", ""};

// Characters the formatter writes of its own: separators, markup delimiters,
// entity references and the rewritten XML declaration (its version may be in
// apostrophes).
constexpr std::string_view added_characters =
    " \n\"'=/<>?!-[]&amp;lt;gt;quot;apos;<?xml version=\"\" encoding=\"UTF-8\" "
    "standalone=\"yes\"?>";

FormatOptions options_from(std::string_view header) {
  std::array<std::uint8_t, header_size> b{};
  for (std::size_t k = 0; k < b.size() && k < header.size(); ++k)
    b[k] = static_cast<std::uint8_t>(header[k]);
  FormatOptions o;
  o.compress = b[0] & 1;
  o.selfclose = b[0] & 2;
  o.selfclose_space = b[0] & 4;
  o.inline_formatting = !(b[0] & 8);
  o.correction = !(b[0] & 16);
  o.blanks = b[0] & 32;
  o.eof_newline = b[0] & 64;
  o.preserve_attributes = b[0] & 128;
  o.encode_attributes = b[1] & 1;
  o.indent = ((b[1] >> 1) + 2) % 9;
  o.indent_char = std::string(indent_texts[b[2] % indent_texts.size()]);
  for (std::size_t k = 0; k < preserve_names.size(); ++k) {
    if (b[3] & (1u << k)) o.preserve.emplace_back(preserve_names[k]);
  }
  o.end_of_line = static_cast<EndOfLine>(b[3] >> 6);
  return o;
}

// The code points of well-formed UTF-8.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> result;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    result.push_back(c);
    i += length;
  }
  return result;
}

void check_token_model(const TokenArray& tokens) {
  const std::vector<XmlToken>& t = tokens.tokens;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (std::holds_alternative<CDataStart>(t[i])) {
      PELMOT_FUZZ_CHECK(i + 2 < t.size());
      PELMOT_FUZZ_CHECK(std::holds_alternative<Text>(t[i + 1]));
      PELMOT_FUZZ_CHECK(std::holds_alternative<CDataEnd>(t[i + 2]));
      i += 2;  // the Text of a CDATA section may be empty
      continue;
    }
    PELMOT_FUZZ_CHECK(!std::holds_alternative<CDataEnd>(t[i]));
    if (const auto* text = std::get_if<Text>(&t[i])) {
      PELMOT_FUZZ_CHECK(!text->content.empty());
      PELMOT_FUZZ_CHECK(i + 1 == t.size() || !std::holds_alternative<Text>(t[i + 1]));
    }
    if (const auto* tag = std::get_if<OpenTag>(&t[i])) {
      PELMOT_FUZZ_CHECK(tag->attributes_begin <= tag->attributes_end);
      PELMOT_FUZZ_CHECK(tag->attributes_end <= tokens.attributes.size());
    }
  }
}

// True when the declaration's version is not from the text: the default "1.0".
bool has_default_version(const TokenArray& tokens, std::string_view text) {
  for (const XmlToken& token : tokens.tokens) {
    const auto* decl = std::get_if<XmlDecl>(&token);
    if (decl == nullptr) continue;
    const char* p = decl->version.data();
    if (p < text.data() || p > text.data() + text.size()) return true;
  }
  return false;
}

// Every character of the output is in the text or is one the formatter adds.
void check_characters(std::string_view text, std::string_view output, const FormatOptions& options,
                      bool default_version) {
  std::vector<char32_t> allowed = code_points(text);
  for (char32_t c : code_points(added_characters)) allowed.push_back(c);
  if (options.end_of_line != EndOfLine::copied) allowed.push_back(U'\r');
  const std::string_view indent =
      options.indent_char.empty() ? std::string_view(" ") : std::string_view(options.indent_char);
  allowed.push_back(code_points(indent).front());
  if (default_version) {
    for (char32_t c : code_points("1.0")) allowed.push_back(c);
  }
  std::sort(allowed.begin(), allowed.end());
  for (char32_t c : code_points(output)) {
    if (!std::binary_search(allowed.begin(), allowed.end(), c)) {
      std::fprintf(stderr, "output holds U+%04X, which the input does not\n",
                   static_cast<unsigned>(c));
      PELMOT_FUZZ_CHECK(false && "output character from nowhere");
    }
  }
}

// The structure pass skims tokens for their kinds only; they must be the
// kinds of the tokens read in full.
void check_skimmed_kinds(std::string_view text, const TokenArray& tokens, std::size_t window_size) {
  Window window(window_size);
  const TextReader reader = text_reader(text);
  TokenSource source(reader, text.rfind("?>"), window);
  std::array<TokenKind, 3> batch;
  std::size_t count = 0;
  while (const std::size_t got = source.skim(batch)) {
    for (std::size_t k = 0; k < got; ++k, ++count) {
      PELMOT_FUZZ_CHECK(count < tokens.tokens.size() && batch[k] == kind_of(tokens.tokens[count]));
    }
  }
  PELMOT_FUZZ_CHECK(count == tokens.tokens.size());
}

}  // namespace
}  // namespace pelmot::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmot;
  using namespace pelmot::fuzz;
  const std::string_view input = as_view(data, size);
  const std::string_view header = input.substr(0, std::min(size, header_size));
  const FormatOptions options = options_from(header);

  const ExactCopy bytes(input.substr(header.size()));
  const std::string decoded = decode_input(std::string(bytes.view()));
  PELMOT_FUZZ_CHECK(is_valid_utf8(decoded));
  // UTF-8 without a byte-order mark or a NUL among its first two bytes (which
  // would make it UTF-16) is taken as it is.
  const std::string_view raw = bytes.view();
  const bool plain_utf8 = is_valid_utf8(raw) && !raw.starts_with("\xEF\xBB\xBF") &&
                          raw.substr(0, 2).find('\0') == std::string_view::npos;
  if (plain_utf8) PELMOT_FUZZ_CHECK(decoded == raw);
  const ExactCopy text_copy(decoded);
  const std::string_view text = text_copy.view();

  const TokenArray tokens = parse_xml(text);
  check_token_model(tokens);

  const std::string output = format(text, options);
  PELMOT_FUZZ_CHECK(is_valid_utf8(output));
  // Bytes that are not UTF-8, formatted as they are, are decoded the same way.
  if (!is_valid_utf8(raw)) PELMOT_FUZZ_CHECK(format(raw, options) == output);
  // The same again, handed over in pieces: each well-formed UTF-8 on its own.
  std::string streamed;
  format_to(text, options, [&](std::string_view piece) {
    PELMOT_FUZZ_CHECK(!piece.empty() && is_valid_utf8(piece));
    streamed += piece;
  });
  PELMOT_FUZZ_CHECK(streamed == output);
  // Read through a window, so that construct boundaries fall on its edges.
  for (const std::size_t window : {std::size_t{1}, 1 + text.size() % 13}) {
    check_skimmed_kinds(text, tokens, window);
    const auto open = [text] { return text_reader(text); };
    std::string windowed;
    Window through(window);
    format_windowed(
        open, {}, text.size(), text.rfind("?>"), through, make_plan(options), false,
        [&](std::string_view piece) { windowed += piece; }, nullptr);
    PELMOT_FUZZ_CHECK(windowed == output);
  }
  // Cut into chunks of a few bytes, written on up to four threads.
  {
    FormatPlan plan = make_plan(options);
    plan.threads = text.empty() ? 1 : 1 + static_cast<std::uint8_t>(text.back()) % 4u;
    plan.chunk_bytes = 1 + text.size() % 7;
    const auto open = [text] { return text_reader(text); };
    const OpenRange open_range = [text](std::uint64_t begin, std::uint64_t end) {
      return text_reader(text.substr(begin, end - begin));
    };
    std::string chunked;
    Window through(1 + text.size() % 5);
    format_windowed(
        open, open_range, text.size(), text.rfind("?>"), through, plan, false,
        [&](std::string_view piece) { chunked += piece; }, nullptr);
    PELMOT_FUZZ_CHECK(chunked == output);
  }
  check_characters(text, output, options, has_default_version(tokens, text));
  // One run is its own fixed point, when indentation is whitespace.
  if (options.indent_char.find_first_not_of(" \t") == std::string::npos) {
    const std::string again = format(output, options);
    if (again != output) {
      std::fprintf(stderr, "second run differs\n");
      PELMOT_FUZZ_CHECK(false && "second run differs");
    }
  }
  return 0;
}
