// The tokenizer as a stream: tokens one at a time, so the formatter never
// holds the token array of a whole document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/declaration.hpp"
#include "tokenize/tokens.hpp"

namespace pelmot {

// The fields of an XML declaration from its content (what follows "<?xml" up
// to its end); the first pseudo-attribute of each name counts.
XmlDecl read_declaration(std::string_view content);

// For a window: the offset of the text's last "?>" is not known yet.
inline constexpr std::size_t unknown_pi_close = std::string_view::npos - 1;

// Thrown by a tokenizer made with unknown_pi_close when where an instruction
// ends depends on whether a "?>" follows far beyond it.
struct PiCloseUnknown {};

// What reading a token gave.
enum class TokenRead { token, end, more };

// What the structure pass and the line rules tell tokens apart by.
enum class TokenKind : std::uint8_t { start_tag, end_tag, text, blank_text, other };

// The kind of a token; `blank_text` for character data that is empty or
// whitespace only.
TokenKind kind_of(const XmlToken& token);

// The kind of a TokenRecord: the alternatives of XmlToken as a plain tag, so
// that the hot path reads tokens without a variant.
enum class TokenType : std::uint8_t {
  xml_decl,
  open_tag,
  close_tag,
  text,
  comment,
  processing_instruction,
  cdata_start,
  cdata_end,
  doctype,
};

// A token as the tokenizer keeps it while the formatter reads it: a plain
// record, made into an XmlToken only for the rare kinds.
struct TokenRecord {
  TokenType type = TokenType::text;
  // The name of a tag, the content of character data, the body of a comment,
  // the markup of a doctype, the target of an instruction, the content of a
  // declaration (what follows "<?xml" up to its end).
  std::string_view text;
  std::string_view content;  // of an instruction, trimmed
};

// The token a record stands for; a start tag's attributes are the range
// [attributes_begin, attributes_end).
XmlToken to_token(const TokenRecord& record, std::size_t attributes_begin = 0,
                  std::size_t attributes_end = 0);

class Tokenizer {
 public:
  // A whole document text.
  explicit Tokenizer(std::string_view text);
  // A document read through a window; `last_pi_close`: the offset in the whole
  // text of its last "?>", npos for none, or unknown_pi_close. When unknown, an
  // instruction's "?>" is looked for in the window; one that lies beyond more
  // than half of it throws PiCloseUnknown.
  explicit Tokenizer(std::size_t last_pi_close);

  // Reads the next token: token(), and attributes() for a start tag; false at
  // the end of the text.
  bool next() { return next_in_window() == TokenRead::token; }

  // As next(), over a window: `more` when the next construct may reach past the
  // window, which is not the last; the window must then grow or move on.
  TokenRead next_in_window();

  // The token read last. It and the other tokens of its construct, with their
  // attributes, stay where they are while the next construct is read: until
  // the construct after that is begun.
  const TokenRecord& token() const { return latest().tokens[next_token_ - 1]; }
  // The attributes of the start tag read last; a construct holds at most one.
  const std::vector<Attribute>& attributes() const { return latest().attributes; }

  // As next_in_window, but tells only the kinds of the next tokens, into
  // `kinds` up to its size, `count` of them: a start tag is skimmed for its
  // end, its name and attributes are not read. `token` once `kinds` is full
  // or nearly: it holds at least two, for an empty-element tag's two tokens.
  TokenRead skim_in_window(std::span<TokenKind> kinds, std::size_t& count);
  // After skim_in_window: the last of the kinds it told that is an end tag
  // ending a construct, by its index among them (npos for none), and the
  // offset in the whole text of the construct after it.
  struct EndTagMark {
    std::size_t index = std::string_view::npos;
    std::size_t next = 0;
  };
  const EndTagMark& last_end_tag() const { return last_end_tag_; }
  // skim_in_window begins no construct at or after `offset` in the whole
  // text that starts with "<"; character data that begins before is read whole.
  void stop_at(std::size_t offset) { stop_ = offset; }
  // The offset in the whole text of the next construct to read.
  std::size_t position() const { return base_ + position_; }

  // The window now holds the text from offset `base` of the whole text; `final`:
  // it reaches the end of the text. The read position stays where it was in the
  // whole text, and must lie in the window.
  void set_window(std::string_view window, std::size_t base, bool final);
  // The offset in the whole text where the construct of the last token read
  // begins: that token's views point at or after it.
  std::size_t construct_start() const { return base_ + construct_start_; }
  // Where the construct before that one begins, in the whole text.
  std::size_t earlier_construct_start() const { return earlier_start_; }
  // Moves the views of the construct read last that lie in [from, from + size)
  // to the same place in `to`, where the text has been moved.
  void move_views(const char* from, std::size_t size, const char* to);

 private:
  bool has(std::size_t i, char c) {
    if (i < n_) return text_[i] == c;
    touched_end_ = true;
    return false;
  }
  bool pi_close_follows(std::size_t start);
  // Whether the construct just read up to `next` may go on past the window:
  // it reached the window's end, which is not the text's.
  bool may_go_on(std::size_t next) const { return !final_ && (touched_end_ || next >= n_); }
  void begin_construct() {
    filling().count = 0;
    filling().attributes.clear();
    touched_end_ = false;
  }
  // After a construct read up to `next`: `more` when it may go on past the
  // window, else the position moves past it.
  TokenRead end_construct(std::size_t next);
  // The tokens of one construct: at most three (a CDATA section).
  struct Construct {
    std::array<TokenRecord, 3> tokens;
    std::size_t count = 0;
    std::vector<Attribute> attributes;
  };
  const Construct& latest() const { return constructs_[latest_]; }
  // The construct being read, which becomes the latest once it is whole.
  Construct& filling() { return constructs_[latest_ ^ 1]; }
  void emit(TokenType type, std::string_view text = {}, std::string_view content = {}) {
    Construct& construct = filling();
    construct.tokens[construct.count++] = TokenRecord{type, text, content};
  }

  // Each reads one construct starting at i, emits its tokens and returns the
  // position after it.
  std::size_t read_markup(std::size_t i);
  std::size_t read_text(std::size_t i);
  std::size_t read_start_tag(std::size_t i);
  std::size_t read_end_tag(std::size_t i);
  std::size_t after_end_tag_name(std::size_t name_end);
  // The one grammar of a start tag at i, read (Names: its name into `name`,
  // its attributes into the construct) or skimmed for its end; returns the
  // position after it, and sets `self_closing` when "/" ends it.
  template <bool Names>
  std::size_t walk_start_tag(std::size_t i, bool& self_closing, std::string_view& name);
  [[gnu::always_inline]] inline std::size_t skim_text(std::size_t i, TokenKind& kind);
  std::size_t read_comment(std::size_t i);
  std::size_t read_cdata(std::size_t i);
  std::size_t read_other_markup(std::size_t i);
  std::size_t read_instruction(std::size_t i);
  std::pair<std::string_view, std::size_t> read_body(std::size_t start,
                                                     std::string_view terminator);

  std::string_view text_;
  std::size_t n_ = 0;
  std::size_t base_ = 0;  // the window's offset in the whole text
  bool windowed_ = false;
  bool final_ = true;         // the window reaches the end of the text
  bool touched_end_ = false;  // the construct being read looked at the window's end
  std::size_t last_pi_close_ = std::string_view::npos;  // in the whole text, or unknown_pi_close
  bool pi_close_left_ = true;  // whole text: false once no "?>" follows the position
  std::size_t position_ = 0;
  std::size_t construct_start_ = 0;
  std::size_t earlier_start_ = 0;  // in the whole text
  // The construct read last and the one before it, or the one being read.
  Construct constructs_[2];
  std::size_t latest_ = 0;
  std::size_t next_token_ = 0;  // the number of the latest construct's tokens handed out
  EndTagMark last_end_tag_;
  std::size_t stop_ = std::string_view::npos;  // in the whole text
};

}  // namespace pelmot
