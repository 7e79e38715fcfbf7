// Layout analysis: content classes, then the per-token walk.
#include "layout/layout.hpp"

#include <algorithm>
#include <array>

#include "text/xml_chars.hpp"
#include "tokenize/token_source.hpp"

namespace pelmot {
namespace {

PreserveMode preserve_mode(LayoutState& state, const XmlToken& token,
                           std::span<const Attribute> attributes, std::uint32_t depth) {
  if (const auto* tag = std::get_if<OpenTag>(&token)) {
    if (state.preserve_depth) return PreserveMode::inside;
    const bool opens_region = str_contains(state.plan->preserve, tag->name) ||
                              get_attr(attributes, "xml:space") == "preserve";
    if (!opens_region) return PreserveMode::normal;
    state.preserve_depth = depth;
    state.preserve_name = tag->name;
    return PreserveMode::boundary;
  }
  if (!state.preserve_depth) return PreserveMode::normal;
  if (const auto* tag = std::get_if<CloseTag>(&token)) {
    const bool closes_region =
        depth == *state.preserve_depth &&
        (str_contains(state.plan->preserve, tag->name) || tag->name == state.preserve_name);
    if (closes_region) {
      state.preserve_depth.reset();
      return PreserveMode::boundary;
    }
  }
  return PreserveMode::inside;
}

// Inline rule by the enclosing element: a token starts a line when the element
// it lies in (for an end tag, the element it closes) holds only elements.
bool own_line_by_enclosing_element(const LayoutState& state, const XmlToken& token,
                                   std::uint32_t depth) {
  const bool is_end_tag = std::holds_alternative<CloseTag>(token);
  if (!is_end_tag && depth == 0) return true;
  // The running depth only rises above a depth through a start tag at that
  // depth, so the most recent start tag at depth <= bound is last_start[bound].
  const std::uint32_t bound = is_end_tag ? depth : depth - 1;
  const std::optional<ContentClass> reference = state.last_start[bound];
  return !reference || *reference == ContentClass::elements;
}

// Inline rule by text-bearing regions: everything inside the outermost element
// that holds character data stays on its line, except nested text-bearing
// start tags.
bool own_line_by_text_regions(LayoutState& state, const XmlToken& token, ContentClass content,
                              std::uint32_t depth) {
  if (std::holds_alternative<OpenTag>(token)) {
    if (content == ContentClass::text || content == ContentClass::mixed) {
      if (!state.inline_depth) state.inline_depth = depth;
      return true;
    }
    return !state.inline_depth;
  }
  if (std::holds_alternative<CloseTag>(token) && state.inline_depth == depth) {
    state.inline_depth.reset();
    return false;
  }
  return !state.inline_depth;
}

// The body of StructureScan::add, inlined into the structure pass's loop.
[[gnu::always_inline]] inline std::uint32_t add_kind(StructureScan& scan, TokenKind kind) {
  const bool is_start = kind == TokenKind::start_tag;
  // An end tag has the depth of the element it closes; a surplus one stays at 0.
  if (kind == TokenKind::end_tag && !scan.open.empty()) scan.open.pop_back();
  const auto token_depth = static_cast<std::uint32_t>(scan.open.size());
  if (token_depth > 0) {
    if (is_start) scan.classes.add(scan.open.back(), ContentClass::elements);
    if (kind == TokenKind::text) scan.classes.add(scan.open.back(), ContentClass::text);
  }
  if (is_start) {
    scan.open.push_back(scan.classes.size());
    scan.classes.push_back_none();
  }
  if (kind != TokenKind::text && kind != TokenKind::blank_text) {
    ++scan.markup_tokens;
    scan.markup_depth_sum += token_depth;
  }
  scan.max_depth = std::max(scan.max_depth, token_depth);
  return token_depth;
}

}  // namespace

std::uint32_t StructureScan::add(TokenKind kind) { return add_kind(*this, kind); }

StructureScan scan_structure(TokenSource& tokens) {
  StructureScan scan;
  std::array<TokenKind, 256> kinds;
  while (const std::size_t count = tokens.skim(kinds)) {
    for (std::size_t k = 0; k < count; ++k) add_kind(scan, kinds[k]);
  }
  return scan;
}

StructureScan scan_structure(std::string_view text) {
  TokenSource tokens(text);
  return scan_structure(tokens);
}

LayoutState make_layout_state(const StructureScan& structure, const FormatPlan& plan) {
  LayoutState state;
  state.plan = &plan;
  state.classes = &structure.classes;
  state.last_start.resize(std::size_t{structure.max_depth} + 1);
  return state;
}

TokenLayout advance(LayoutState& state, const XmlToken& token,
                    std::span<const Attribute> attributes) {
  TokenLayout layout;
  layout.depth = state.depth.next(token);
  layout.mode = preserve_mode(state, token, attributes, layout.depth);
  layout.in_cdata = state.in_cdata;
  if (state.plan->line_breaks) {
    const bool is_start = std::holds_alternative<OpenTag>(token);
    const ContentClass content =
        is_start ? (*state.classes)[state.start_tags_seen++] : ContentClass::none;
    layout.own_line = state.plan->inline_by_element
                          ? own_line_by_enclosing_element(state, token, layout.depth)
                          : own_line_by_text_regions(state, token, content, layout.depth);
    if (is_start) state.last_start[layout.depth] = content;
  }
  if (std::holds_alternative<CDataStart>(token)) state.in_cdata = true;
  if (std::holds_alternative<CDataEnd>(token)) state.in_cdata = false;
  return layout;
}

}  // namespace pelmot
