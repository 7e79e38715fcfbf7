// Tokens of a document, from a whole text in memory or from a text read
// through one reused window that slides along it and grows only to hold a
// construct longer than itself.
#pragma once

#include <cstddef>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelmot/tokens.hpp"
#include "tokenizer.hpp"

namespace pelmot {

// Fills `buffer` with up to `size` bytes of the text, continuing where the last
// call stopped; 0 at the end. Throws when the text cannot be read.
using TextReader = std::function<std::size_t(char* buffer, std::size_t size)>;

// The memory a text is read into. Kept from one pass to the next, so that a
// window grown for a long construct is not grown again.
struct Window {
  explicit Window(std::size_t bytes)
      : data(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(bytes, 1))),
        size(std::max<std::size_t>(bytes, 1)) {}
  std::unique_ptr<char[]> data;
  std::size_t size;
};

class TokenSource {
 public:
  explicit TokenSource(std::string_view text) : tokenizer_(text) {}
  // `last_pi_close`: the offset of the text's last "?>", or npos. The window
  // may grow; the text in it is that of this source only while it reads.
  TokenSource(const TextReader& reader, std::size_t last_pi_close, Window& window);

  // Reads the next token; false at the end of the text. `held`, if any, is the
  // token read just before, whose views (and those of its attributes, the only
  // ones in `attributes`) stay valid: they are moved along with the window.
  bool next(XmlToken& token, std::vector<Attribute>& attributes, XmlToken* held = nullptr);

 private:
  void slide(XmlToken* held, std::vector<Attribute>& attributes);

  Tokenizer tokenizer_;
  const TextReader* reader_ = nullptr;
  Window* window_ = nullptr;
  std::size_t base_ = 0;    // offset in the text of window_[0]
  std::size_t filled_ = 0;  // bytes of window_ that hold text
  bool at_end_ = false;     // the reader has given everything
};

}  // namespace pelmot
