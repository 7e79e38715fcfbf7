// Layout analysis: depths and content classes, then the per-token walk.
#include "layout.hpp"

#include <algorithm>

#include "writing.hpp"

namespace pelmot {
namespace {

ContentClass operator|(ContentClass a, ContentClass b) {
  return static_cast<ContentClass>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

bool opens_preserved_region(const LayoutState& state, const OpenTag& tag) {
  if (str_contains(state.options->preserve, tag.name)) return true;
  return get_attr(state.tokens->attributes_of(tag), "xml:space") == "preserve";
}

PreserveMode preserve_mode(LayoutState& state, const XmlToken& token, std::uint32_t depth) {
  if (const auto* tag = std::get_if<OpenTag>(&token)) {
    if (state.preserve_depth) return PreserveMode::inside;
    if (!opens_preserved_region(state, *tag)) return PreserveMode::normal;
    state.preserve_depth = depth;
    state.preserve_name = tag->name;
    return PreserveMode::boundary;
  }
  if (!state.preserve_depth) return PreserveMode::normal;
  if (const auto* tag = std::get_if<CloseTag>(&token)) {
    const bool closes_region =
        depth == *state.preserve_depth &&
        (str_contains(state.options->preserve, tag->name) || tag->name == state.preserve_name);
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
  const std::optional<std::size_t> reference = state.last_start[bound];
  return !reference || state.structure->content_class[*reference] == ContentClass::elements;
}

// Inline rule by text-bearing regions: everything inside the outermost element
// that holds character data stays on its line, except nested text-bearing
// start tags.
bool own_line_by_text_regions(LayoutState& state, const XmlToken& token, std::size_t i,
                              std::uint32_t depth) {
  if (std::holds_alternative<OpenTag>(token)) {
    const ContentClass content = state.structure->content_class[i];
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

}  // namespace

Structure analyze_structure(const TokenArray& tokens) {
  const std::size_t n = tokens.tokens.size();
  Structure structure;
  structure.depth.resize(n);
  structure.content_class.assign(n, ContentClass::none);
  // open[d]: the start tag at depth d whose content is being read.
  std::vector<std::size_t> open;
  std::uint32_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const XmlToken& token = tokens.tokens[i];
    const bool is_start = std::holds_alternative<OpenTag>(token);
    if (std::holds_alternative<CloseTag>(token) && running > 0) --running;
    const std::uint32_t depth = running;
    if (is_start) ++running;
    structure.depth[i] = depth;
    structure.max_depth = std::max(structure.max_depth, depth);

    if (open.size() > depth) open.resize(depth);
    if (depth > 0 && open.size() == depth) {
      ContentClass& parent = structure.content_class[open.back()];
      if (is_start) parent = parent | ContentClass::elements;
      const Text* text = std::get_if<Text>(&token);
      if (text != nullptr && !is_empty_str(text->content)) parent = parent | ContentClass::text;
    }
    if (is_start && open.size() == depth) open.push_back(i);
  }
  return structure;
}

LayoutState make_layout_state(const TokenArray& tokens, const Structure& structure,
                              const FormatOptions& options) {
  LayoutState state{&tokens, &structure, &options, {}, {}, {}, {}, false};
  state.last_start.assign(std::size_t{structure.max_depth} + 1, std::nullopt);
  return state;
}

TokenLayout advance(LayoutState& state, std::size_t i) {
  const XmlToken& token = state.tokens->tokens[i];
  const std::uint32_t depth = state.structure->depth[i];
  TokenLayout layout;
  layout.mode = preserve_mode(state, token, depth);
  layout.own_line = state.options->inline_formatting
                        ? own_line_by_enclosing_element(state, token, depth)
                        : own_line_by_text_regions(state, token, i, depth);
  layout.in_cdata = state.in_cdata;
  if (std::holds_alternative<OpenTag>(token)) state.last_start[depth] = i;
  if (std::holds_alternative<CDataStart>(token)) state.in_cdata = true;
  if (std::holds_alternative<CDataEnd>(token)) state.in_cdata = false;
  return layout;
}

}  // namespace pelmot
