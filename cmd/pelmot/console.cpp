// Text at the command's console: argument bytes to text, text to output lines.
#include "console.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "pelmot/text.hpp"

namespace pelmot {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

unsigned char byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// Text that is not well-formed UTF-8 breaks an internal invariant.
void require_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return;
  std::fputs("invalid surrogate pair\n", stderr);
  std::abort();
}

void write_line(std::string text, std::FILE* stream) {
  if (text.size() < text.capacity()) {
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // No room for the line feed: adding it would copy a whole document.
  flockfile(stream);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  funlockfile(stream);
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 2);
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte_at(bytes, i);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must lie in.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // The maximal subpart: as many bytes as still begin a well-formed sequence.
    std::size_t j = i + 1;
    if (length != 0 && j < n && byte_at(bytes, j) >= low && byte_at(bytes, j) <= high) {
      ++j;
      while (j < i + length && j < n && (byte_at(bytes, j) & 0xC0) == 0x80) ++j;
    }
    if (length != 0 && j == i + length) {
      text.append(bytes.substr(i, length));
    } else {
      text += replacement_character;
    }
    i = j;
  }
  return text;
}

std::string_view encode_utf8(std::string_view text) {
  require_utf8(text);
  return text;
}

void print_line(std::string bytes) { write_line(std::move(bytes), stdout); }

void print_error_line(std::string_view bytes) { write_line(decode_lossy(bytes), stderr); }

}  // namespace pelmot
