// The options resolved once, before a document is read, into what the stages
// ask: none of them looks at FormatOptions again. What the options leave to
// the input is settled once the input is known.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmot/format.hpp"

namespace pelmot {

enum class EmptyElements : std::uint8_t { kept, self_closed, self_closed_spaced };

struct FormatPlan {
  bool line_breaks = false;  // indenting and not compressing
  // The layout needs the structure pass's classes of elements: when line breaks are written.
  bool structure_pass = false;
  // One level of indentation, when line_breaks: `indent` copies of one character.
  std::uint32_t indent = 0;
  std::string indent_character;
  bool keeps_blank_lines = false;   // whitespace-only text between markup may leave blank lines
  bool corrects_whitespace = true;  // runs of whitespace in character data become one space
  EmptyElements empty_elements = EmptyElements::kept;  // how <a></a> is written
  bool sorts_attributes = true;
  bool encodes_attributes = false;  // ">" and "'" too
  bool inline_by_element = true;    // line breaks by the enclosing element, else by text regions
  bool eof_newline = false;
  std::vector<std::string> preserve;  // elements whose character data is copied verbatim
  // The rest are settled by settle_input. From then on end_of_line is never
  // from_input, and byte_order_mark is always or never.
  EndOfLine end_of_line = EndOfLine::copied;
  ByteOrderMark byte_order_mark = ByteOrderMark::never;
  // Line-break prefixes are a line feed and a one-byte character repeated.
  bool lf_and_one_byte_indent = false;
  // A text of at least two chunks is written on up to `threads` threads, a
  // chunk of about `chunk_bytes` each (see Chunking); the result is the same.
  std::uint32_t threads = 1;
  std::uint64_t chunk_bytes = default_chunk_bytes;
  static constexpr std::uint64_t default_chunk_bytes = std::uint64_t{1} << 20;
};

// What the options may leave to the input.
struct InputTraits {
  bool crlf = false;             // its first line break outside tags is CR LF
  bool byte_order_mark = false;  // decoding dropped one
};

FormatPlan make_plan(const FormatOptions& options);

// Settles what the plan leaves to the input: once per document, before it is written.
void settle_input(FormatPlan& plan, const InputTraits& input);

// True when some element of list equals s exactly.
inline bool str_contains(std::span<const std::string> list, std::string_view s) noexcept {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace pelmot
