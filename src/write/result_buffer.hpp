// Where the writing functions append the result: held whole, or handed to a
// sink in pieces as it is made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "pelmot/format.hpp"

namespace pelmot {

// Every append is a whole number of characters (the writing functions cut the
// text only at ASCII delimiters), so every piece handed over is well-formed UTF-8.
//
// The bytes are written into a string kept longer than what is held (held()
// bytes), so that an append with room checks once and copies; the string is
// cut to what is held when it is taken.
class ResultBuffer {
 public:
  // What is collected before it goes to a sink: small enough to stay in the
  // cache, large enough that handing over costs nothing.
  static constexpr std::size_t piece_size = std::size_t{1} << 16;
  static constexpr std::size_t first_size = std::size_t{1} << 14;

  // Without a sink the whole result is held until take().
  // With a sink, it starts small and grows to about two pieces: most
  // documents are small, and the string's memory is cleared as it grows.
  explicit ResultBuffer(const ResultSink* sink = nullptr) : sink_(sink) {
    if (sink_ != nullptr) text_.resize(first_size);
  }

  void append(std::string_view s) {
    if (s.size() <= room() && s.size() < piece_size) {
      // An empty view may have no data, which memcpy may not be given.
      if (!s.empty()) std::memcpy(text_.data() + size_, s.data(), s.size());
      size_ += s.size();
      return;
    }
    append_without_room(s);
  }
  void append(std::size_t count, char c) {
    if (count > room()) make_room(count);
    std::memset(text_.data() + size_, c, count);
    size_ += count;
  }
  void push_back(char c) {
    if (room() == 0) make_room(1);
    text_[size_++] = c;
  }

  // Room for a whole result of about `size` bytes; nothing with a sink.
  void reserve(std::size_t size) {
    if (sink_ == nullptr) text_.reserve(size);
  }
  // The bytes held, not yet handed over.
  std::size_t held() const { return size_; }
  // Nothing appended yet.
  bool empty() const { return size_ == 0 && !handed_over_; }
  // The last character appended; not for an empty result.
  char back() const { return size_ == 0 ? last_handed_over_ : text_[size_ - 1]; }

  // Between tokens: hands over what is held once it makes a piece.
  void hand_over_if_full() {
    if (sink_ != nullptr && size_ >= piece_size) hand_over();
  }
  // At the end: hands over the rest.
  void finish() {
    if (sink_ != nullptr) hand_over();
  }
  // Without a sink: the whole result.
  std::string take() {
    text_.resize(size_);
    size_ = 0;
    return std::move(text_);
  }

 private:
  std::size_t room() const { return text_.size() - size_; }

  // append() of a long stretch, or of one that needs a longer string.
  [[gnu::noinline]] void append_without_room(std::string_view s) {
    if (sink_ != nullptr && s.size() >= piece_size) {
      hand_over();
      hand_over(s);  // a long stretch of the text goes over without a copy
      return;
    }
    make_room(s.size());
    std::memcpy(text_.data() + size_, s.data(), s.size());
    size_ += s.size();
  }

  // Lengthens the string so that `more` bytes fit after what is held: within
  // the reserved capacity a piece at a time, beyond it to twice its length.
  [[gnu::noinline]] void make_room(std::size_t more) {
    // A result that no string can hold is out of memory, as the writers report it.
    if (more > text_.max_size() - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + more;
    std::size_t length = std::max(needed, text_.size() + piece_size);
    if (needed <= text_.capacity()) {
      length = std::min(length, text_.capacity());
    } else {
      length = std::max(needed, std::min(2 * text_.size(), text_.max_size()));
    }
    text_.resize(length);
  }

  void hand_over() {
    hand_over(std::string_view(text_.data(), size_));
    size_ = 0;
  }
  void hand_over(std::string_view piece) {
    if (piece.empty()) return;
    (*sink_)(piece);
    handed_over_ = true;
    last_handed_over_ = piece.back();
  }

  std::string text_;  // held: the first size_ bytes
  std::size_t size_ = 0;
  const ResultSink* sink_;
  bool handed_over_ = false;
  char last_handed_over_ = '\0';
};

}  // namespace pelmot
