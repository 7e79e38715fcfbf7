#include "tokenize/token_source.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace pelmot {

TokenSource::TokenSource(const TextReader& reader, std::size_t last_pi_close, Window& window)
    : tokenizer_(last_pi_close), reader_(&reader), window_(&window) {}

std::size_t TokenSource::skim(std::span<TokenKind> kinds) {
  for (;;) {
    std::size_t count = 0;
    const TokenRead read = tokenizer_.skim_in_window(kinds, count);
    if (count != 0 || read == TokenRead::end) return count;
    slide();
  }
}

// Keeps the text from where the current token's construct begins, moved to
// the front (or into a window twice as large when it fills half of this one),
// and reads on behind it. The current token and its attributes move along.
void TokenSource::slide() {
  const std::size_t keep = tokenizer_.construct_start() - base_;
  const std::size_t kept = filled_ - keep;
  // Only the address of the old place is needed once the text has moved.
  const char* from = window_->data.get() + keep;
  if (kept * 2 > window_->size) window_->grow();
  std::memmove(window_->data.get(), window_->data.get() + keep, kept);
  const char* to = window_->data.get();
  tokenizer_.move_views(from, kept, to);
  base_ += keep;
  filled_ = kept;
  while (filled_ < window_->size && !at_end_) {
    const std::size_t got = (*reader_)(window_->data.get() + filled_, window_->size - filled_);
    filled_ += got;
    at_end_ = got == 0;
  }
  tokenizer_.set_window(std::string_view(window_->data.get(), filled_), base_, at_end_);
}

}  // namespace pelmot
