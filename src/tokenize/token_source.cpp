#include "tokenize/token_source.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace pelmot {
namespace {

// Moves a view that lies in [from, from + size) to the same place in `to`.
void move_view(std::string_view& view, const char* from, std::size_t size, const char* to) {
  const auto at = reinterpret_cast<std::uintptr_t>(view.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(from);
  if (view.data() == nullptr || at < begin || at + view.size() > begin + size) return;
  view = std::string_view(to + (at - begin), view.size());
}

void move_token(XmlToken& token, const char* from, std::size_t size, const char* to) {
  const auto move = [&](std::string_view& view) { move_view(view, from, size, to); };
  std::visit(
      [&](auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, XmlDecl>) {
          move(t.version);
          if (t.encoding) move(*t.encoding);
        } else if constexpr (std::is_same_v<T, OpenTag> || std::is_same_v<T, CloseTag>) {
          move(t.name);
        } else if constexpr (std::is_same_v<T, Text>) {
          move(t.content);
        } else if constexpr (std::is_same_v<T, Comment>) {
          move(t.body);
        } else if constexpr (std::is_same_v<T, ProcessingInstruction>) {
          move(t.target);
          move(t.content);
        } else if constexpr (std::is_same_v<T, Doctype>) {
          move(t.markup);
        }
      },
      token);
}

}  // namespace

TokenSource::TokenSource(const TextReader& reader, std::size_t last_pi_close, Window& window)
    : tokenizer_(last_pi_close), reader_(&reader), window_(&window) {}

bool TokenSource::next() {
  if (!started_) {
    started_ = true;
    has_next_ = read_into(*next_);
  }
  if (!has_next_) return false;
  std::swap(current_, next_);
  has_next_ = read_into(*next_);
  return true;
}

std::span<const Attribute> TokenSource::attributes() const {
  const auto* tag = std::get_if<OpenTag>(&current_->token);
  if (tag == nullptr) return {};
  return std::span<const Attribute>(current_->attributes)
      .subspan(tag->attributes_begin, tag->attributes_end - tag->attributes_begin);
}

template <class Read>
bool TokenSource::read_sliding(Read read) {
  for (;;) {
    switch (read()) {
      case TokenRead::token:
        return true;
      case TokenRead::end:
        return false;
      case TokenRead::more:
        slide();
        break;
    }
  }
}

bool TokenSource::read_into(Slot& slot) {
  if (!read_sliding([this] { return tokenizer_.next_in_window(); })) return false;
  slot.token = tokenizer_.token();
  if (std::holds_alternative<OpenTag>(slot.token)) tokenizer_.swap_attributes(slot.attributes);
  return true;
}

bool TokenSource::skim(TokenKind& kind) {
  return read_sliding([&] { return tokenizer_.skim_in_window(kind); });
}

// Keeps the text from where the current token's construct begins, moved to
// the front (or into a window twice as large when it fills half of this one),
// and reads on behind it. The current token and its attributes move along.
void TokenSource::slide() {
  const std::size_t keep = tokenizer_.construct_start() - base_;
  const std::size_t kept = filled_ - keep;
  // Only the address of the old place is needed once the text has moved.
  const char* from = window_->data.get() + keep;
  if (kept * 2 > window_->size) {
    auto larger = std::make_unique_for_overwrite<char[]>(window_->size * 2);
    std::memcpy(larger.get(), from, kept);
    window_->data = std::move(larger);
    window_->size *= 2;
  } else {
    std::memmove(window_->data.get(), from, kept);
  }
  const char* to = window_->data.get();
  if (started_) {
    move_token(current_->token, from, kept, to);
    for (Attribute& attribute : current_->attributes) {
      move_view(attribute.name, from, kept, to);
      move_view(attribute.value, from, kept, to);
    }
  }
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
