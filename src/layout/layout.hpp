// Layout analysis: the content class of every element, and the walking state
// that tells each token its depth, its preserve mode and whether it starts a line.
//
// Both work token by token in document order, so a document is tokenized
// twice (once to classify its elements, once to write it) instead of being
// held as a token array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/plan.hpp"
#include "text/xml_chars.hpp"
#include "tokenize/tokenizer.hpp"
#include "tokenize/tokens.hpp"

namespace pelmot {

// What an element's direct content holds: bit 1 child elements, bit 2 character
// data that is not whitespace-only.
enum class ContentClass : std::uint8_t { none = 0, elements = 1, text = 2, mixed = 3 };

// The content class of every start tag in document order, two bits each, in
// blocks that are never moved: a document of 50 million start tags takes 12 MiB.
class ContentClasses {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ContentClass operator[](std::size_t i) const {
    return static_cast<ContentClass>((byte(i) >> shift(i)) & 3);
  }
  // Appends a start tag with ContentClass::none.
  void push_back_none() {
    // append() may have made the block already.
    if (size_ % classes_per_block == 0 && size_ / classes_per_block == blocks_.size()) {
      blocks_.push_back(std::make_unique<std::uint8_t[]>(classes_per_block / 4));
    }
    ++size_;
  }
  // Adds what `content` says to the class of start tag i.
  void add(std::size_t i, ContentClass content) {
    byte(i) |= static_cast<std::uint8_t>(static_cast<unsigned>(content) << shift(i));
  }
  // Appends the classes of `other`, a byte of them at a time.
  void append(const ContentClasses& other) {
    const unsigned at = shift(size_);
    // Room for the byte after the last, which a shifted byte reaches into.
    while (blocks_.size() * classes_per_block < size_ + other.size_ + 4) {
      blocks_.push_back(std::make_unique<std::uint8_t[]>(classes_per_block / 4));
    }
    for (std::size_t i = 0; i < other.size_; i += 4) {
      const unsigned packed = other.byte(i);
      const std::size_t to = size_ + i;
      byte(to) |= static_cast<std::uint8_t>(packed << at);
      if (at != 0) byte(to + 4) |= static_cast<std::uint8_t>(packed >> (8 - at));
    }
    size_ += other.size_;
  }

 private:
  static constexpr std::size_t classes_per_block = std::size_t{1} << 18;
  static unsigned shift(std::size_t i) { return static_cast<unsigned>(i % 4) * 2; }
  std::uint8_t& byte(std::size_t i) const {
    return blocks_[i / classes_per_block][i % classes_per_block / 4];
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t size_ = 0;
};

// A place where the text may be cut so that each piece is written on its own:
// the start of the construct after an end tag that closed an element, with
// what the layout needs to know there. The writer is at rest after an end tag.
struct ChunkStart {
  std::uint64_t offset = 0;  // in the text
  std::size_t start_tags_seen = 0;
  // The start tags of the elements open there, by number; the depth is its size.
  std::vector<std::size_t> open;
  std::size_t last_closed = 0;  // the element the end tag closed
};

// Where the structure pass cuts the text: a cut at least every `bytes` of
// text plus `level_width` per level of the markup's depth (what indentation
// adds to the result), at depths up to max_cut_depth. None when `bytes` is 0.
struct Chunking {
  std::uint64_t bytes = 0;
  std::uint64_t level_width = 0;
  static constexpr std::size_t max_cut_depth = 4096;
};

// The structure pass over a piece of the text, told apart from what comes
// before it: the elements open where it begins are not known, so an end tag
// that closes none of the piece's own closes the next of them ("outer"
// elements; the k-th closed is at outer level k, the one open at its start
// at level 0). Start tags are numbered from 0 in the piece.
struct PieceScan {
  std::uint64_t begin = 0;  // the offset in the text of its first construct
  std::uint64_t end = 0;    // where it stopped: a construct start, or the text's end
  ContentClasses classes;
  std::vector<std::size_t> open;  // its own open elements
  // What the tokens at an outer level (0 to the outer elements closed) tell:
  // what they add to the outer element open there, their markup tokens, and
  // their greatest depth among the piece's own elements.
  struct Level {
    ContentClass adds = ContentClass::none;
    std::uint64_t markup = 0;
    std::uint32_t depth = 0;
  };
  std::vector<Level> levels;  // those closed; the last one once the piece is whole
  Level level;                // the one of the tokens now
  std::uint64_t markup_tokens = 0;
  std::uint64_t own_depth_sum = 0;  // of the markup tokens, among its own elements

  // A place to cut, as ChunkStart tells it once the piece is placed.
  struct Cut {
    std::uint64_t offset = 0;
    std::size_t outer_closed = 0;  // outer elements closed before it
    std::size_t start_tags_seen = 0;
    std::vector<std::size_t> open;
    std::size_t last_closed = std::string_view::npos;  // npos: an outer element
  };
  std::vector<Cut> cuts;

  // Takes the next token's kind; returns its depth among the piece's own
  // elements (for a piece from the text's start, its depth).
  std::uint32_t add(TokenKind kind);
  // After the last token.
  void finish() { levels.push_back(level); }
};

// The structure pass: the content class of every start tag, in document order.
struct StructureScan {
  ContentClasses classes;
  // open[d]: the start tag at depth d on the path to the next token; the
  // running depth is its size.
  std::vector<std::size_t> open;
  // Tags, comments, instructions and declarations, and the sum of their
  // depths: what bounds the size of the line-break prefixes.
  std::uint64_t markup_tokens = 0;
  std::uint64_t markup_depth_sum = 0;
  std::uint32_t max_depth = 0;
  // With Chunking: where the text may be cut, in order, the text's start not among them.
  std::vector<ChunkStart> chunk_starts;
};

class TokenSource;

// The structure pass over a whole document text, or over the tokens of one.
StructureScan scan_structure(std::string_view text, const Chunking& chunking = {});
StructureScan scan_structure(TokenSource& tokens, const Chunking& chunking = {});

// The structure pass over the piece whose tokens `tokens` reads from offset
// `origin` of the text, with the cuts of `chunking`, up to the first
// construct that starts with "<" at or after `stop` (see TokenSource::skim).
// `assumed`: `origin` is not known to start a construct, so the piece begins
// at the first "<" from there.
PieceScan scan_piece(TokenSource& tokens, std::uint64_t origin, bool assumed, std::uint64_t stop,
                     const Chunking& chunking);

// Adds the piece that follows what `scan` holds, from where that ends.
void append_piece(StructureScan& scan, PieceScan&& piece);

enum class PreserveMode : std::uint8_t { normal, boundary, inside };

struct TokenLayout {
  std::uint32_t depth = 0;
  PreserveMode mode = PreserveMode::normal;
  bool own_line = false;  // always false when no line breaks are written
  bool in_cdata = false;
};

struct LayoutState {
  const FormatPlan* plan;
  const ContentClasses* classes;  // from the structure pass
  std::size_t start_tags_seen = 0;
  // The nesting depth: a start tag has the depth of the element it starts,
  // its end tag the same, the tokens between one more; a surplus end tag
  // stays at depth 0.
  std::uint32_t depth = 0;
  // Entry d (0 to the greatest depth): the class of the most recent start tag
  // at depth d laid out so far.
  std::vector<std::optional<ContentClass>> last_start;
  std::optional<std::uint32_t> preserve_depth;
  std::string preserve_name;  // of the start tag that opened the region (a copy: the text moves on)
  std::size_t preserve_start = 0;  // that start tag's number
  std::optional<std::uint32_t> inline_depth;
  bool in_cdata = false;
};

// The structure pass may be left out (an empty StructureScan) when the plan
// writes no line breaks: only they need the content classes.
LayoutState make_layout_state(const StructureScan& structure, const FormatPlan& plan);

// Whether character data is whitespace only and outside preserved regions and
// CDATA sections: advance() changes nothing for it.
inline bool is_plain_blank(const LayoutState& state, std::string_view content) {
  return !state.preserve_depth && !state.in_cdata && is_empty_str(content);
}

// The layout of the next token (with its attributes, for a start tag); called
// once per token, in document order. A caller that knows the kind calls
// advance_start_tag, advance_end_tag or advance_other (below) instead.
TokenLayout advance(LayoutState& state, const XmlToken& token,
                    std::span<const Attribute> attributes);

// Whether a start tag opens a preserved region: its name is in the preserve
// list, or it has xml:space="preserve".
inline bool opens_preserve_region(const FormatPlan& plan, std::string_view name,
                                  std::span<const Attribute> attributes) {
  if (!plan.preserve.empty() && str_contains(plan.preserve, name)) return true;
  // The first xml:space counts.
  for (const Attribute& attribute : attributes) {
    if (attribute.name == "xml:space") return attribute.value == "preserve";
  }
  return false;
}

// Inline rule by the enclosing element: a token starts a line when the element
// it lies in (for an end tag, the element it closes) holds only elements.
inline bool own_line_by_enclosing_element(const LayoutState& state, TokenKind kind,
                                          std::uint32_t depth) {
  const bool is_end_tag = kind == TokenKind::end_tag;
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
inline bool own_line_by_text_regions(LayoutState& state, TokenKind kind, ContentClass content,
                                     std::uint32_t depth) {
  if (kind == TokenKind::start_tag) {
    if (content == ContentClass::text || content == ContentClass::mixed) {
      if (!state.inline_depth) state.inline_depth = depth;
      return true;
    }
    return !state.inline_depth;
  }
  if (kind == TokenKind::end_tag && state.inline_depth == depth) {
    state.inline_depth.reset();
    return false;
  }
  return !state.inline_depth;
}

// Whether a token starts a line; `content`: a start tag's class.
[[gnu::always_inline]] inline bool own_line(LayoutState& state, TokenKind kind,
                                            ContentClass content, std::uint32_t depth) {
  return state.plan->inline_by_element ? own_line_by_enclosing_element(state, kind, depth)
                                       : own_line_by_text_regions(state, kind, content, depth);
}

[[gnu::always_inline]] inline TokenLayout advance_start_tag(LayoutState& state,
                                                            std::string_view name,
                                                            std::span<const Attribute> attributes) {
  TokenLayout layout;
  layout.depth = state.depth++;
  const std::size_t number = state.start_tags_seen++;
  if (state.preserve_depth) {
    layout.mode = PreserveMode::inside;
  } else if (opens_preserve_region(*state.plan, name, attributes)) {
    state.preserve_depth = layout.depth;
    state.preserve_name = name;
    state.preserve_start = number;
    layout.mode = PreserveMode::boundary;
  }
  layout.in_cdata = state.in_cdata;
  if (state.plan->line_breaks) {
    const ContentClass content = (*state.classes)[number];
    layout.own_line = own_line(state, TokenKind::start_tag, content, layout.depth);
    state.last_start[layout.depth] = content;
  }
  return layout;
}

[[gnu::always_inline]] inline TokenLayout advance_end_tag(LayoutState& state,
                                                          std::string_view name) {
  TokenLayout layout;
  if (state.depth > 0) --state.depth;
  layout.depth = state.depth;
  if (state.preserve_depth) {
    const bool closes_region =
        layout.depth == *state.preserve_depth &&
        (str_contains(state.plan->preserve, name) || name == state.preserve_name);
    if (closes_region) state.preserve_depth.reset();
    layout.mode = closes_region ? PreserveMode::boundary : PreserveMode::inside;
  }
  layout.in_cdata = state.in_cdata;
  if (state.plan->line_breaks) {
    layout.own_line = own_line(state, TokenKind::end_tag, ContentClass::none, layout.depth);
  }
  return layout;
}

// Any token but a tag: character data, comments, instructions and the rest.
[[gnu::always_inline]] inline TokenLayout advance_other(LayoutState& state) {
  TokenLayout layout;
  layout.depth = state.depth;
  if (state.preserve_depth) layout.mode = PreserveMode::inside;
  layout.in_cdata = state.in_cdata;
  if (state.plan->line_breaks) {
    layout.own_line = own_line(state, TokenKind::other, ContentClass::none, layout.depth);
  }
  return layout;
}

}  // namespace pelmot
