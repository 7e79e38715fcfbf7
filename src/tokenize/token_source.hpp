// Tokens of a document, from a whole text in memory or from a text read
// through one reused window that slides along it and grows only to hold a
// construct longer than itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/reader.hpp"
#include "tokenize/tokenizer.hpp"
#include "tokenize/tokens.hpp"

namespace pelmot {

// The memory a text is read into. Kept from one pass to the next, so that a
// window grown for a long construct is not grown again.
struct Window {
  explicit Window(std::size_t bytes) : size(std::max<std::size_t>(bytes, 1)) {
    data.reset(static_cast<char*>(std::malloc(size)));
    if (data == nullptr) throw std::bad_alloc();
  }
  // Twice as large, with the bytes it holds; in place where the system can,
  // so that the pages already written are not written again.
  void grow() {
    char* larger = static_cast<char*>(std::realloc(data.get(), size * 2));
    if (larger == nullptr) throw std::bad_alloc();
    static_cast<void>(data.release());
    data.reset(larger);
    size *= 2;
  }

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char[], Free> data;
  std::size_t size;
};

// The tokens in order, with one token of lookahead: current() and peek() stay
// valid, with their attributes, until the next call of next().
class TokenSource {
 public:
  explicit TokenSource(std::string_view text) : tokenizer_(text) {}
  // `last_pi_close`: the offset of the text's last "?>", or npos. The window
  // may grow; the text in it is that of this source only while it reads.
  TokenSource(const TextReader& reader, std::size_t last_pi_close, Window& window);

  // Moves on to the next token; false at the end of the text.
  bool next() {
    if (!started_) {
      started_ = true;
      has_next_ = read_into(next_);
    }
    if (!has_next_) return false;
    current_ = next_;
    has_next_ = read_into(next_);
    return true;
  }
  const TokenRecord& current() const { return *current_.token; }
  // The attributes of current() when it is a start tag, else none.
  std::span<const Attribute> attributes() const { return current_.attributes; }
  // The token after current(), or nullptr at the end of the text.
  const TokenRecord* peek() const { return has_next_ ? next_.token : nullptr; }

  // Where the construct of current() begins and ends in the text read, when
  // current() is its last token: the next token then begins the next one.
  std::size_t current_start() const {
    return has_next_ ? tokenizer_.earlier_construct_start() : tokenizer_.construct_start();
  }
  std::size_t current_end() const {
    return has_next_ ? tokenizer_.construct_start() : tokenizer_.position();
  }

  // The kinds of the next tokens only (see Tokenizer::skim_in_window), as
  // many as `kinds` holds (at least two) or fewer; how many, 0 at the end of
  // the text. Not mixed with next().
  std::size_t skim(std::span<TokenKind> kinds);
  // After skim: the last end tag among the kinds it told (see Tokenizer).
  const Tokenizer::EndTagMark& last_end_tag() const { return tokenizer_.last_end_tag(); }
  // For skim: see Tokenizer::stop_at and Tokenizer::position.
  void stop_at(std::size_t offset) { tokenizer_.stop_at(offset); }
  std::size_t position() const { return tokenizer_.position(); }

 private:
  // A token read, in the tokenizer's storage, with its attributes.
  struct Read {
    const TokenRecord* token = nullptr;
    std::span<const Attribute> attributes;
  };
  bool read_into(Read& read) {
    for (;;) {
      const TokenRead got = tokenizer_.next_in_window();
      if (got == TokenRead::end) return false;
      if (got == TokenRead::token) break;
      slide();
    }
    read.token = &tokenizer_.token();
    read.attributes = read.token->type == TokenType::open_tag
                          ? std::span<const Attribute>(tokenizer_.attributes())
                          : std::span<const Attribute>();
    return true;
  }
  void slide();

  Tokenizer tokenizer_;
  Read current_;
  Read next_;
  bool started_ = false;
  bool has_next_ = false;
  const TextReader* reader_ = nullptr;
  Window* window_ = nullptr;
  std::size_t base_ = 0;    // offset in the text of window_[0]
  std::size_t filled_ = 0;  // bytes of window_ that hold text
  bool at_end_ = false;     // the reader has given everything
};

}  // namespace pelmot
