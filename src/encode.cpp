// Text to output bytes.
#include <cstdio>
#include <cstdlib>

#include "pelmot/text.hpp"

namespace pelmot {
namespace {

void write_line(std::string text, std::FILE* stream) {
  encode_utf8(text);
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

std::string_view encode_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) {
    print_error_line("invalid surrogate pair");
    std::abort();
  }
  return text;
}

void print_line(std::string text) { write_line(std::move(text), stdout); }

void print_error_line(std::string text) { write_line(std::move(text), stderr); }

}  // namespace pelmot
