// Tokens of a document, from a whole text in memory or from a text read
// through one reused window that slides along it and grows only to hold a
// construct longer than itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmot/tokens.hpp"
#include "tokenizer.hpp"

namespace pelmot {

// Fills `buffer` with up to `size` bytes of the text, continuing where the last
// call stopped; 0 at the end. Throws when the text cannot be read.
using TextReader = std::function<std::size_t(char* buffer, std::size_t size)>;

class TokenSource {
 public:
  explicit TokenSource(std::string_view text) : tokenizer_(text) {}
  // `last_pi_close`: the offset of the text's last "?>", or npos.
  TokenSource(const TextReader& reader, std::size_t last_pi_close, std::size_t window_size);

  // Reads the next token; false at the end of the text. `held`, if any, is the
  // token read just before, whose views (and those of its attributes, the only
  // ones in `attributes`) stay valid: they are moved along with the window.
  bool next(XmlToken& token, std::vector<Attribute>& attributes, XmlToken* held = nullptr);

 private:
  void slide(XmlToken* held, std::vector<Attribute>& attributes);

  Tokenizer tokenizer_;
  const TextReader* reader_ = nullptr;
  std::string window_;
  std::size_t base_ = 0;    // offset in the text of window_[0]
  std::size_t filled_ = 0;  // bytes of window_ that hold text
  bool at_end_ = false;     // the reader has given everything
};

}  // namespace pelmot
