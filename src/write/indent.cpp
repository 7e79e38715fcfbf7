// The line-break prefix that indents markup.
#include <new>

#include "write/writing.hpp"

namespace pelmot {
void indent_prefix(ResultBuffer& out, std::uint32_t level, const FormatPlan& plan) {
  const std::string_view character = plan.indent_character;
  // level < 2^32 and indent < 2^31, so the product cannot overflow 64 bits.
  const std::uint64_t count = std::uint64_t{level} * plan.indent;
  const std::uint64_t room = std::string().max_size() - out.held() - 2;
  if (count > room / character.size()) throw std::bad_alloc();
  // Most documents: one test, as many as for the character alone.
  if (plan.lf_and_one_byte_indent) {
    out.push_back('\n');
    out.append(count, character.front());
    return;
  }
  append_line_break(out, plan);
  if (character.size() == 1) {
    out.append(count, character.front());
    return;
  }
  for (std::uint64_t k = 0; k < count; ++k) out.append(character);
}

}  // namespace pelmot
