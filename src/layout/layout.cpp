// Layout analysis: content classes, then the per-token walk.
#include "layout/layout.hpp"

#include <algorithm>
#include <array>

#include "text/xml_chars.hpp"
#include "tokenize/token_source.hpp"

namespace pelmot {
namespace {

// An end tag has the depth of the element it closes; one that closes none of
// the piece's own elements closes an outer one (or, at the text's start,
// nothing), and what the tokens among the outer elements tell is kept by level.
[[gnu::always_inline]] inline std::uint32_t add_to_piece(PieceScan& piece, TokenKind kind) {
  const bool is_start = kind == TokenKind::start_tag;
  if (kind == TokenKind::end_tag) {
    if (!piece.open.empty()) {
      piece.open.pop_back();
    } else {
      // The level is stored before this end tag is counted, so the tag falls into the next level,
      // one outer element shallower. That is the depth of the element it closes.
      piece.levels.push_back(piece.level);
      piece.level = {};
    }
  }
  const auto depth = static_cast<std::uint32_t>(piece.open.size());
  // Blank text adds no class bit, so whitespace between child elements leaves their parent at
  // elements.
  if (is_start || kind == TokenKind::text) {
    const ContentClass content = is_start ? ContentClass::elements : ContentClass::text;
    if (depth > 0) {
      piece.classes.add(piece.open.back(), content);
    } else {
      piece.level.adds = static_cast<ContentClass>(static_cast<unsigned>(piece.level.adds) |
                                                   static_cast<unsigned>(content));
    }
  }
  if (is_start) {
    // The size before push_back_none is the new tag's number within the piece.
    piece.open.push_back(piece.classes.size());
    piece.classes.push_back_none();
  }
  if (kind != TokenKind::text && kind != TokenKind::blank_text) {
    ++piece.markup_tokens;
    // Counts depth among the piece's own elements; append_piece adds the outer share as the
    // level's markup times the outer elements open.
    piece.own_depth_sum += depth;
    ++piece.level.markup;
  }
  piece.level.depth = std::max(piece.level.depth, depth);
  return depth;
}

}  // namespace

std::uint32_t PieceScan::add(TokenKind kind) { return add_to_piece(*this, kind); }

// At most one cut per batch of kinds, after the last end tag among them that
// closed an element. Small chunks take small batches, so that a cut may fall
// after any end tag.
PieceScan scan_piece(TokenSource& tokens, std::uint64_t origin, bool assumed, std::uint64_t stop,
                     const Chunking& chunking) {
  PieceScan piece;
  tokens.stop_at(stop > origin ? static_cast<std::size_t>(stop - origin) : 0);
  std::array<TokenKind, 256> all_kinds;
  // A chunk size of 1024 bytes gives batches of 64 kinds; from 4096 bytes up the full 256 are
  // used.
  const std::span<TokenKind> kinds(
      all_kinds.data(),
      chunking.bytes == 0 ? 256 : std::clamp<std::uint64_t>(chunking.bytes / 16, 2, 256));
  std::size_t count = 0;
  std::size_t first = 0;
  piece.begin = origin;
  if (assumed) {
    // Character data first is the end of some text before: left out.
    count = tokens.skim(std::span<TokenKind>(all_kinds.data(), 2));
    if (count > 0 && (all_kinds[0] == TokenKind::text || all_kinds[0] == TokenKind::blank_text)) {
      first = 1;
      piece.begin = origin + tokens.position();
    }
  }
  std::uint64_t cut = piece.begin;  // the offset of the last cut
  std::uint64_t cut_depth_sum = 0;  // own_depth_sum there
  for (;;) {
    const Tokenizer::EndTagMark& mark = tokens.last_end_tag();
    // Estimates the output since the last cut: 600 bytes of text and a depth sum of 200 at level
    // width 2 make 1000. The depth sum lags by the batch in hand, which is added below.
    const bool due =
        chunking.bytes != 0 && mark.index < count &&
        origin + mark.next - cut + (piece.own_depth_sum - cut_depth_sum) * chunking.level_width >=
            chunking.bytes;
    for (std::size_t k = first; k < count; ++k) {
      if (!due || k != mark.index) {
        add_to_piece(piece, kinds[k]);
        continue;
      }
      PieceScan::Cut at;
      // Read before add_to_piece pops the element; with nothing open, npos stays and marks an
      // outer element.
      if (!piece.open.empty()) at.last_closed = piece.open.back();
      add_to_piece(piece, kinds[k]);
      // Too deep to cut here. The last cut stays where it was, so a later batch is still due.
      if (piece.open.size() > Chunking::max_cut_depth) continue;
      at.offset = origin + mark.next;
      // Taken after the end tag was added, so an outer element closed by it is included.
      at.outer_closed = piece.levels.size();
      at.start_tags_seen = piece.classes.size();
      at.open = piece.open;
      piece.cuts.push_back(std::move(at));
      cut = origin + mark.next;
      cut_depth_sum = piece.own_depth_sum;
    }
    first = 0;
    count = tokens.skim(kinds);
    if (count == 0) break;
  }
  piece.end = origin + tokens.position();
  // Stores the level still being filled, so levels holds one entry more than the outer elements
  // closed; append_piece relies on that.
  piece.finish();
  return piece;
}

void append_piece(StructureScan& scan, PieceScan&& piece) {
  const std::size_t numbered = scan.classes.size();
  const std::size_t depth = scan.open.size();
  // Outer elements still open at a level: with 3 open in the scan, level 1 has 2 and level 3 or
  // beyond has 0, which absorbs surplus end tags.
  const auto outer_depth = [&](std::size_t level) { return level < depth ? depth - level : 0; };
  if (numbered == 0) {
    scan.classes = std::move(piece.classes);
  } else {
    scan.classes.append(piece.classes);
  }
  for (std::size_t k = 0; k < piece.levels.size(); ++k) {
    const PieceScan::Level& level = piece.levels[k];
    const std::size_t open = outer_depth(k);
    if (open > 0 && level.adds != ContentClass::none) {
      // The innermost element open at this level is the parent of the piece's tokens that lie in
      // none of its own elements.
      scan.classes.add(scan.open[open - 1], level.adds);
    }
    scan.markup_depth_sum += level.markup * open;
    scan.max_depth = std::max(scan.max_depth, static_cast<std::uint32_t>(open + level.depth));
  }
  scan.markup_tokens += piece.markup_tokens;
  scan.markup_depth_sum += piece.own_depth_sum;
  for (const PieceScan::Cut& at : piece.cuts) {
    const std::size_t open = outer_depth(at.outer_closed);
    ChunkStart start;
    if (at.last_closed != std::string_view::npos) {
      start.last_closed = numbered + at.last_closed;
    } else if (at.outer_closed <= depth) {
      // The cut's end tag closed an outer element, so outer_closed is at least 1. With depth 3 and
      // outer_closed 1 this is open[2], the innermost.
      start.last_closed = scan.open[depth - at.outer_closed];
    } else {
      continue;  // its end tag closed nothing
    }
    // scan_piece could check the piece's own depth alone; the outer elements count here too.
    if (open + at.open.size() > Chunking::max_cut_depth) continue;
    start.offset = at.offset;
    start.start_tags_seen = numbered + at.start_tags_seen;
    start.open.assign(scan.open.begin(), scan.open.begin() + static_cast<std::ptrdiff_t>(open));
    for (const std::size_t element : at.open) start.open.push_back(numbered + element);
    scan.chunk_starts.push_back(std::move(start));
  }
  // Done after the cuts, which still need the outer elements as they stood before the piece. The
  // last level is the one in force at its end, hence the minus one.
  scan.open.resize(outer_depth(piece.levels.size() - 1));
  for (const std::size_t element : piece.open) scan.open.push_back(numbered + element);
}

StructureScan scan_structure(TokenSource& tokens, const Chunking& chunking) {
  StructureScan scan;
  // A whole text is one piece from offset 0, placed on an empty scan, so piece numbers and depths
  // are already those of the document.
  append_piece(scan, scan_piece(tokens, 0, false, std::string_view::npos, chunking));
  return scan;
}

StructureScan scan_structure(std::string_view text, const Chunking& chunking) {
  TokenSource tokens(text);
  return scan_structure(tokens, chunking);
}

// The state keeps pointers to the plan and the classes, so both must outlive it. last_start is
// indexed by depth, hence one entry more than max_depth.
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
  // The layout is taken before the flag changes, so the CDATA start token itself reports in_cdata
  // false and the end token true.
  const TokenLayout layout = advance_other(state);
  if (std::holds_alternative<CDataStart>(token)) state.in_cdata = true;
  if (std::holds_alternative<CDataEnd>(token)) state.in_cdata = false;
  return layout;
}

}  // namespace pelmot
