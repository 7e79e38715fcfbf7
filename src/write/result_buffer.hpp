// Where the writing functions append the result: held whole, or handed to a
// sink in pieces as it is made.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pelmot/format.hpp"

namespace pelmot {

// Every append is a whole number of characters (the writing functions cut the
// text only at ASCII delimiters), so every piece handed over is well-formed UTF-8.
class ResultBuffer {
 public:
  // What is collected before it goes to a sink: small enough to stay in the
  // cache, large enough that handing over costs nothing.
  static constexpr std::size_t piece_size = std::size_t{1} << 16;

  // Without a sink the whole result is held until take().
  explicit ResultBuffer(const ResultSink* sink = nullptr) : sink_(sink) {
    if (sink_ != nullptr) text_.reserve(2 * piece_size);
  }

  void append(std::string_view s) {
    if (sink_ != nullptr && s.size() >= piece_size) {
      hand_over();
      hand_over(s);  // a long stretch of the text goes over without a copy
      return;
    }
    text_.append(s);
  }
  void append(std::size_t count, char c) { text_.append(count, c); }
  void push_back(char c) { text_.push_back(c); }

  // Room for a whole result of about `size` bytes; nothing with a sink.
  void reserve(std::size_t size) {
    if (sink_ == nullptr) text_.reserve(size);
  }
  // The bytes held, not yet handed over.
  std::size_t held() const { return text_.size(); }
  // Nothing appended yet.
  bool empty() const { return text_.empty() && !handed_over_; }
  // The last character appended; not for an empty result.
  char back() const { return text_.empty() ? last_handed_over_ : text_.back(); }

  // Between tokens: hands over what is held once it makes a piece.
  void hand_over_if_full() {
    if (sink_ != nullptr && text_.size() >= piece_size) hand_over();
  }
  // At the end: hands over the rest.
  void finish() {
    if (sink_ != nullptr) hand_over();
  }
  // Without a sink: the whole result.
  std::string take() { return std::move(text_); }

 private:
  void hand_over() {
    hand_over(text_);
    text_.clear();
  }
  void hand_over(std::string_view piece) {
    if (piece.empty()) return;
    (*sink_)(piece);
    handed_over_ = true;
    last_handed_over_ = piece.back();
  }

  std::string text_;
  const ResultSink* sink_;
  bool handed_over_ = false;
  char last_handed_over_ = '\0';
};

}  // namespace pelmot
