// The write stage: the token writer, and its pieces (indentation, character
// data, start tags), each appending to the one output buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/layout.hpp"
#include "layout/plan.hpp"
#include "tokenize/tokens.hpp"
#include "write/result_buffer.hpp"

namespace pelmot {

// Appends one line break: CR LF when the plan writes them so, else LF.
inline void append_line_break(ResultBuffer& out, const FormatPlan& plan) {
  if (plan.end_of_line == EndOfLine::crlf) out.push_back('\r');
  out.push_back('\n');
}

// Appends text copied from the document with each of its line breaks (CR LF,
// LF or a lone CR) as append_line_break writes it.
void append_normalized(ResultBuffer& out, std::string_view text, const FormatPlan& plan);

// Appends text copied from the document: as it stands, or normalized when the
// plan writes every line break alike.
inline void append_copied(ResultBuffer& out, std::string_view text, const FormatPlan& plan) {
  if (plan.end_of_line == EndOfLine::copied) {
    out.append(text);
  } else {
    append_normalized(out, text, plan);
  }
}

// Appends a line break and `level` levels of the plan's indentation; only
// for a plan that writes line breaks.
void indent_prefix(ResultBuffer& out, std::uint32_t level, const FormatPlan& plan);

// Appends what is written for character data (possibly nothing).
// after_start_tag: the nearest token before it that is not whitespace-only
// character data is a start tag; after_declaration: the token right before is
// an XML declaration, whose line feed stands for the text's first line break;
// before_end_tag: the nearest token after it that is not whitespace-only
// character data is an end tag.
// Returns, for whitespace-only text kept as line breaks (blanks), how many line
// feeds (0 to 2) must stand between its neighbours; the caller writes them, as
// only it knows which of them the neighbours write themselves. Sets `held` to
// how many bytes of whitespace that end the text are not written yet: a line
// break that the writer writes right after the text stands for them. For
// corrected text, 1: the space its last run of whitespace becomes.
std::uint32_t format_text(ResultBuffer& out, std::string_view content, const TokenLayout& layout,
                          const FormatPlan& plan, bool after_start_tag, bool after_declaration,
                          bool before_end_tag, std::size_t& held);

// Whether whitespace-only character data outside preserved elements and CDATA
// sections writes nothing: unless blank lines are kept, and it holds a line break.
inline bool blank_writes_nothing(const FormatPlan& plan, std::string_view blank) {
  return !plan.keeps_blank_lines || blank.find_first_of("\n\r") == std::string_view::npos;
}

// One attribute of a start tag, with what ordering it needs.
struct AttributeEntry {
  std::size_t position;       // among the tag's attributes
  std::size_t utf16_units;    // the name's length in UTF-16 code units
  std::uint64_t first_bytes;  // 0, or the name's first 8 bytes (zero-padded), big-endian
  bool byte_order;            // no character at or above U+E000: UTF-16 order is byte order
};

// Reusable storage of format_start_tag, so tags do not allocate.
struct StartTagScratch {
  std::vector<AttributeEntry> entries;
};

// Appends a start tag without its tail: "<", the name and the attributes.
void format_start_tag_head(ResultBuffer& out, std::string_view name,
                           std::span<const Attribute> attributes, const FormatPlan& plan,
                           StartTagScratch& scratch);

// Appends the tail of the start tag of element `name`: self-closing for an
// empty element when the plan says so, else ">". Returns true when
// self-closing (the element's end tag is then left out).
inline bool format_start_tag_tail(ResultBuffer& out, std::string_view name, bool element_is_empty,
                                  const FormatPlan& plan) {
  if (element_is_empty && plan.empty_elements != EmptyElements::kept) {
    // Without a name, "</>" would be read as an end tag; "< />" is not.
    if (plan.empty_elements == EmptyElements::self_closed_spaced) {
      out.append(std::string_view(" />"));
      return true;
    }
    if (!name.empty()) {
      out.append(std::string_view("/>"));
      return true;
    }
  }
  out.push_back('>');
  return false;
}

// Appends `value` entity-encoded for a double-quoted attribute value.
void encode_attribute(ResultBuffer& out, std::string_view value, bool encode_attributes);

// Orders attribute names: fewer UTF-16 code units first, then by UTF-16 code units.
bool utf16_name_less(std::string_view a, std::string_view b) noexcept;

// Writes the tokens of one document in order, each with its layout and the
// token after it; remembers what the next token needs of the one before.
class TokenWriter {
 public:
  // Without a sink the whole result is held until take().
  TokenWriter(const FormatPlan& plan, const ResultSink* sink);

  const FormatPlan& plan() const { return plan_; }
  // Before the first token: the byte-order mark, when the plan writes one.
  void begin_document();
  void reserve(std::size_t size) { out_.reserve(size); }
  // A start tag; `end_tag_follows`: the token after it is an end tag of the
  // same name.
  void write_start_tag(std::string_view name, const TokenLayout& layout,
                       std::span<const Attribute> attributes, bool end_tag_follows);
  // A start tag without its tail, which waits for the token after the
  // whitespace that follows (see skip_blank_after_start_tag).
  void write_start_tag_head(std::string_view name, const TokenLayout& layout,
                            std::span<const Attribute> attributes);
  void write_end_tag(std::string_view name, const TokenLayout& layout);
  // Character data; `before_end_tag`: the token after it is an end tag.
  void write_text(std::string_view content, const TokenLayout& layout, bool before_end_tag);
  // Any other token: declarations, comments, instructions, CDATA markers and
  // doctypes.
  void write_other(const XmlToken& token, const TokenLayout& layout);
  void end_document();
  // In place of end_document() after a part of the text: hands over what is held.
  void finish() { out_.finish(); }
  // In place of write_text() for a plain blank (see is_plain_blank) when blank lines
  // are not kept: nothing is written for it, and only what the next token
  // needs of the one before changes.
  void skip_plain_blank() {
    after_start_tag_ = false;
    after_declaration_ = false;
  }
  // In place of write_text() for whitespace that writes nothing after a
  // start tag written without its tail: the tag is ended, self-closing when
  // `end_tag`, the name of an end tag right after the whitespace, is its own.
  void skip_blank_after_start_tag(std::optional<std::string_view> end_tag);
  std::string take() { return out_.take(); }
  // Nothing of the tokens so far waits for, or changes, what the next one writes:
  // so after an end tag, a comment, an instruction, CDATA or a doctype.
  bool at_rest() const { return !waiting_ && !after_start_tag_ && !after_declaration_; }

 private:
  // What goes before a token: the whitespace held back after the text before
  // it, the line feeds a blank before it asks for, and its line-break prefix
  // when `prefixed`.
  void begin_token(bool prefixed, std::uint32_t depth);
  // What waits for the token begun; `prefixed`: it gets a line-break prefix.
  void write_waiting(bool prefixed);
  // A start tag up to its tail, with what goes before it.
  void write_head(std::string_view name, const TokenLayout& layout,
                  std::span<const Attribute> attributes);
  void write_line_feeds(std::uint32_t count);

  const FormatPlan& plan_;
  ResultBuffer out_;
  StartTagScratch scratch_;
  bool after_start_tag_ = false;        // the token just before is a start tag
  bool start_tag_self_closed_ = false;  // of the start tag just before, if any
  bool after_declaration_ = false;      // the token just before is an XML declaration
  // Something of the text just before waits for the next token:
  // blank_line_feeds_ or held_whitespace_.
  bool waiting_ = false;
  // Line feeds that a whitespace-only text just before asks for (blanks); those
  // the next token's prefix writes itself are not written again.
  std::uint32_t blank_line_feeds_ = 0;
  // Whitespace that ends the text just before (see format_text): a line-break
  // prefix written next stands for it, else it is written. A literal, or a
  // view of held_copy_: text kept as written moves on with the next token.
  std::string_view held_whitespace_;
  std::string held_copy_;
  // The name of the start tag written without its tail (a copy: the text
  // moves on).
  std::string held_tail_name_;
};

// The writer's steps for the common tokens, inlined into the write pass.

inline void append_end_tag(ResultBuffer& out, std::string_view name) {
  out.append(std::string_view("</"));
  out.append(name);
  out.push_back('>');
}

inline void TokenWriter::write_start_tag(std::string_view name, const TokenLayout& layout,
                                         std::span<const Attribute> attributes,
                                         bool end_tag_follows) {
  write_head(name, layout, attributes);
  start_tag_self_closed_ = format_start_tag_tail(out_, name, end_tag_follows, plan_);
  after_declaration_ = false;
  after_start_tag_ = true;
  out_.hand_over_if_full();
}

inline void TokenWriter::write_head(std::string_view name, const TokenLayout& layout,
                                    std::span<const Attribute> attributes) {
  begin_token(layout.mode != PreserveMode::inside && layout.own_line && layout.depth != 0,
              layout.depth);
  format_start_tag_head(out_, name, attributes, plan_, scratch_);
}

inline void TokenWriter::write_end_tag(std::string_view name, const TokenLayout& layout) {
  // An empty element stays on one line, or is already closed.
  begin_token(!after_start_tag_ && layout.mode == PreserveMode::normal && layout.own_line,
              layout.depth);
  if (!after_start_tag_ || !start_tag_self_closed_) append_end_tag(out_, name);
  after_declaration_ = false;
  after_start_tag_ = false;
  out_.hand_over_if_full();
}

inline void TokenWriter::write_text(std::string_view content, const TokenLayout& layout,
                                    bool before_end_tag) {
  begin_token(false, layout.depth);
  std::size_t held = 0;
  const std::uint32_t line_feeds = format_text(out_, content, layout, plan_, after_start_tag_,
                                               after_declaration_, before_end_tag, held);
  // The declaration ends with its own line feed.
  blank_line_feeds_ = line_feeds - std::min<std::uint32_t>(line_feeds, after_declaration_ ? 1 : 0);
  if (held != 0) {
    held_whitespace_ = plan_.corrects_whitespace
                           ? std::string_view(" ")
                           : held_copy_.assign(content.substr(content.size() - held));
  }
  waiting_ = (blank_line_feeds_ | held) != 0;
  after_declaration_ = false;
  after_start_tag_ = false;
  out_.hand_over_if_full();
}

inline void TokenWriter::begin_token(bool prefixed, std::uint32_t depth) {
  if (waiting_) write_waiting(prefixed);
  if (prefixed) indent_prefix(out_, depth, plan_);
}

}  // namespace pelmot
