// Formats a document held in a string, the way `pelmot -i 4 -s` would, and
// prints the result.
#include <iostream>
#include <pelmot/pelmot.hpp>
#include <string>

int main() {
  // Bytes as read from a file: the encoding is detected, the text is UTF-8.
  const std::string text = pelmot::decode_input(
      "<catalog><book id='b1'><title>Markup</title></book><book id='b2'></book></catalog>");

  pelmot::FormatOptions options;
  options.indent = 4;
  options.selfclose = true;
  std::cout << pelmot::format(text, options) << '\n';
}
