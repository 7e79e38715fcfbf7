// Layout analysis: content classes, then the per-token walk.
#include "layout/layout.hpp"

#include <algorithm>
#include <array>

#include "text/xml_chars.hpp"
#include "tokenize/token_source.hpp"

namespace pelmot {
namespace {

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

namespace {

// The structure pass with cuts: at most one per batch of kinds, after the
// last end tag among them that closed an element. Small chunks take small
// batches, so that a cut may fall after any end tag.
void scan_with_cuts(TokenSource& tokens, const Chunking& chunking, StructureScan& scan) {
  std::array<TokenKind, 256> all_kinds;
  const std::span<TokenKind> kinds(all_kinds.data(),
                                   std::clamp<std::uint64_t>(chunking.bytes / 16, 2, 256));
  std::uint64_t cut = 0;            // the offset of the last cut
  std::uint64_t cut_depth_sum = 0;  // markup_depth_sum there
  while (const std::size_t count = tokens.skim(kinds)) {
    const Tokenizer::EndTagMark& mark = tokens.last_end_tag();
    const bool due =
        mark.index < count &&
        mark.next - cut + (scan.markup_depth_sum - cut_depth_sum) * chunking.level_width >=
            chunking.bytes;
    for (std::size_t k = 0; k < count; ++k) {
      if (due && k == mark.index && !scan.open.empty() &&
          scan.open.size() <= Chunking::max_cut_depth + 1) {
        ChunkStart start;
        start.last_closed = scan.open.back();
        add_kind(scan, kinds[k]);
        start.offset = mark.next;
        start.start_tags_seen = scan.classes.size();
        start.open = scan.open;
        scan.chunk_starts.push_back(std::move(start));
        cut = mark.next;
        cut_depth_sum = scan.markup_depth_sum;
        continue;
      }
      add_kind(scan, kinds[k]);
    }
  }
}

}  // namespace

StructureScan scan_structure(TokenSource& tokens, const Chunking& chunking) {
  StructureScan scan;
  if (chunking.bytes != 0) {
    scan_with_cuts(tokens, chunking, scan);
    return scan;
  }
  std::array<TokenKind, 256> kinds;
  while (const std::size_t count = tokens.skim(kinds)) {
    for (std::size_t k = 0; k < count; ++k) add_kind(scan, kinds[k]);
  }
  return scan;
}

StructureScan scan_structure(std::string_view text, const Chunking& chunking) {
  TokenSource tokens(text);
  return scan_structure(tokens, chunking);
}

LayoutState make_layout_state(const StructureScan& structure, const FormatPlan& plan) {
  LayoutState state;
  state.plan = &plan;
  state.classes = &structure.classes;
  // Only the line rules read it.
  if (plan.line_breaks) state.last_start.resize(std::size_t{structure.max_depth} + 1);
  return state;
}

TokenLayout advance(LayoutState& state, const XmlToken& token,
                    std::span<const Attribute> attributes) {
  if (const auto* tag = std::get_if<OpenTag>(&token)) {
    return advance_start_tag(state, tag->name, attributes);
  }
  if (const auto* tag = std::get_if<CloseTag>(&token)) return advance_end_tag(state, tag->name);
  const TokenLayout layout = advance_other(state);
  if (std::holds_alternative<CDataStart>(token)) state.in_cdata = true;
  if (std::holds_alternative<CDataEnd>(token)) state.in_cdata = false;
  return layout;
}

}  // namespace pelmot
