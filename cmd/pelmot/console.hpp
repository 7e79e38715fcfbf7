// The command's text at the console: argument bytes in, lines out.
#pragma once

#include <string>
#include <string_view>

namespace pelmot {

// UTF-8 bytes to text: valid UTF-8 passes unchanged; every maximal ill-formed
// subpart becomes one U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The bytes that represent `text` in output: the text itself. Text that is not
// well-formed UTF-8 breaks an internal invariant: the process prints a message
// and aborts.
[[nodiscard]] std::string_view encode_utf8(std::string_view text);
// The bytes of a temporary string would be freed with it.
std::string_view encode_utf8(std::string&&) = delete;

// Writes a line and its line feed with one write, to standard output as the
// bytes are (a file name stays the name it is), to standard error as text (an
// ill-formed byte shows as U+FFFD). Write errors are left in the stream's
// error state.
void print_line(std::string bytes);
void print_error_line(std::string_view bytes);

}  // namespace pelmot
