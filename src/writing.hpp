// The pieces of the formatting pass: indentation, character data, start tags.
// Each appends to the one output buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout.hpp"
#include "pelmot/format.hpp"
#include "pelmot/tokens.hpp"

namespace pelmot {

// Appends a line feed and level × indent copies of the first character of
// indent_char (a space when it is empty); nothing when compress is set, indent
// is not positive or level is negative.
void indent_prefix(std::string& out, std::int64_t level, std::int32_t indent,
                   std::string_view indent_char, bool compress);

// True when s is empty or only TAB, LF, CR and SPACE.
bool is_empty_str(std::string_view s) noexcept;

// True when some element of list equals s exactly.
bool str_contains(std::span<const std::string> list, std::string_view s) noexcept;

// Appends what is written for the Text token i (possibly nothing).
void format_text(std::string& out, const TokenArray& tokens, std::size_t i,
                 const TokenLayout& layout, const FormatOptions& options);

// Reusable storage of format_start_tag, so tags do not allocate.
struct StartTagScratch {
  std::vector<std::size_t> order;
};

// Appends the start tag of the OpenTag token i; returns true when it was
// written self-closing (its end tag, token i + 1, is then left out).
bool format_start_tag(std::string& out, const TokenArray& tokens, std::size_t i,
                      const FormatOptions& options, StartTagScratch& scratch);

// Appends `value` entity-encoded for a double-quoted attribute value.
void encode_attribute(std::string& out, std::string_view value, bool encode_attributes);

// Orders attribute names: fewer UTF-16 code units first, then by UTF-16 code units.
bool utf16_name_less(std::string_view a, std::string_view b) noexcept;

}  // namespace pelmot
