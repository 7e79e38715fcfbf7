// Layout analysis: depth and content class of every token, and the walking
// state that tells each token its preserve mode and whether it starts a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pelmot/format.hpp"
#include "pelmot/tokens.hpp"

namespace pelmot {

// What an element's direct content holds: bit 1 child elements, bit 2 character
// data that is not whitespace-only.
enum class ContentClass : std::uint8_t { none = 0, elements = 1, text = 2, mixed = 3 };

struct Structure {
  std::vector<std::uint32_t> depth;          // per token
  std::vector<ContentClass> content_class;   // per token; none except for OpenTag
  std::uint32_t max_depth = 0;
};

// One pass over the tokens; unbalanced tags are fine.
Structure analyze_structure(const TokenArray& tokens);

enum class PreserveMode : std::uint8_t { normal, boundary, inside };

struct TokenLayout {
  PreserveMode mode = PreserveMode::normal;
  bool own_line = false;
  bool in_cdata = false;
};

struct LayoutState {
  const TokenArray* tokens;
  const Structure* structure;
  const FormatOptions* options;
  // Entry d: the most recent start tag at depth d laid out so far.
  std::vector<std::optional<std::size_t>> last_start;
  std::optional<std::uint32_t> preserve_depth;
  std::string_view preserve_name;  // name of the start tag that opened the region
  std::optional<std::uint32_t> inline_depth;
  bool in_cdata = false;
};

LayoutState make_layout_state(const TokenArray& tokens, const Structure& structure,
                              const FormatOptions& options);

// The layout of token i; called once per token, in increasing order of i.
TokenLayout advance(LayoutState& state, std::size_t i);

}  // namespace pelmot
