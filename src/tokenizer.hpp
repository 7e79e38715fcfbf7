// The tokenizer as a stream: tokens one at a time, so the formatter never
// holds the token array of a whole document.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "pelmot/tokens.hpp"

namespace pelmot {

// The fields of an XML declaration from its content (what follows "<?xml" up
// to its end); the first pseudo-attribute of each name counts.
XmlDecl read_declaration(std::string_view content);

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text);

  // Reads the next token into `token`; false at the end of the text. The
  // attributes of an OpenTag are appended to `attributes`, and its range
  // indexes that vector.
  bool next(XmlToken& token, std::vector<Attribute>& attributes);

 private:
  bool has(std::size_t i, char c) const { return i < n_ && text_[i] == c; }
  void emit(const XmlToken& token) {
    if (first_out_ != nullptr) {
      *first_out_ = token;
      first_out_ = nullptr;
    } else {
      pending_[pending_count_++] = token;
    }
  }

  // Each reads one construct starting at i, emits its tokens and returns the
  // position after it.
  std::size_t read_markup(std::size_t i);
  std::size_t read_text(std::size_t i);
  std::size_t read_start_tag(std::size_t i);
  std::size_t read_attribute(std::size_t p);
  std::size_t read_end_tag(std::size_t i);
  std::size_t read_comment(std::size_t i);
  std::size_t read_cdata(std::size_t i);
  std::size_t read_other_markup(std::size_t i);
  std::size_t read_instruction(std::size_t i);
  std::pair<std::string_view, std::size_t> read_body(std::size_t start, std::string_view terminator);

  std::string_view text_;
  std::size_t n_;
  bool pi_close_left_ = true;  // false once no "?>" follows the position
  std::size_t position_ = 0;
  std::vector<Attribute>* attributes_ = nullptr;
  XmlToken* first_out_ = nullptr;
  // One construct gives at most three tokens (a CDATA section).
  std::array<XmlToken, 2> pending_;
  std::size_t pending_count_ = 0;
  std::size_t pending_next_ = 0;
};

}  // namespace pelmot
