// Indentation and whitespace helpers.
#include <new>

#include "writing.hpp"

namespace pelmot {
std::string_view indent_character(std::string_view indent_char) {
  if (indent_char.empty()) return " ";
  const auto lead = static_cast<unsigned char>(indent_char.front());
  // The lead byte tells a UTF-8 sequence's length: 0xE2 gives 3. ASCII and stray continuation
  // bytes count as one, and substr shortens a sequence that the string cuts off.
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return indent_char.substr(0, length);
}

void indent_prefix(ResultBuffer& out, std::uint32_t level, const FormatPlan& plan) {
  const std::string_view character = plan.indent_character;
  // level < 2^32 and indent < 2^31, so the product cannot overflow 64 bits.
  const std::uint64_t count = std::uint64_t{level} * plan.indent;
  const std::uint64_t room = std::string().max_size() - out.held() - 1;
  // Dividing the room keeps count times the character's size from overflowing, and throwing before
  // the newline leaves out unchanged.
  if (count > room / character.size()) throw std::bad_alloc();
  out.push_back('\n');
  if (character.size() == 1) {
    out.append(count, character.front());
    return;
  }
  for (std::uint64_t k = 0; k < count; ++k) out.append(character);
}

}  // namespace pelmot
