/*
 * Turns the caller's options into a FormatPlan in two steps. make_plan resolves what the options
 * decide by themselves, with compress overriding indentation and blank lines. settle_input then
 * replaces the line-break and byte-order-mark choices left to the document, and must come second
 * because it reads the indent character make_plan stored.
 */
#include "layout/plan.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace pelmot {
namespace {

// The first whole character of indent_char; a space when it is empty.
std::string_view indent_character(std::string_view indent_char) {
  if (indent_char.empty()) return " ";
  // substr clamps the length, so a character cut short yields only the bytes present.
  return indent_char.substr(0, sequence_length(indent_char.front()));
}

}  // namespace

FormatPlan make_plan(const FormatOptions& options) {
  FormatPlan plan;
  plan.line_breaks = !options.compress && options.indent > 0;
  plan.structure_pass = plan.line_breaks;
  if (plan.line_breaks) {
    plan.indent = static_cast<std::uint32_t>(options.indent);
    plan.indent_character = indent_character(options.indent_char);
  }
  plan.keeps_blank_lines = options.blanks && !options.compress;
  plan.corrects_whitespace = options.correction;
  // Compressing self-closes empty elements even when selfclose is off.
  if (options.selfclose || options.compress) {
    plan.empty_elements =
        options.selfclose_space ? EmptyElements::self_closed_spaced : EmptyElements::self_closed;
  }
  plan.sorts_attributes = !options.preserve_attributes;
  plan.encodes_attributes = options.encode_attributes;
  plan.inline_by_element = options.inline_formatting;
  plan.eof_newline = options.eof_newline;
  plan.preserve = options.preserve;
  plan.end_of_line = options.end_of_line;
  plan.byte_order_mark = options.byte_order_mark;
  // A request for 0 threads becomes 1.
  plan.threads = std::max<std::uint32_t>(options.threads, 1);
  return plan;
}

void settle_input(FormatPlan& plan, const InputTraits& input) {
  if (plan.end_of_line == EndOfLine::from_input) {
    plan.end_of_line = input.crlf ? EndOfLine::crlf : EndOfLine::lf;
  }
  if (plan.byte_order_mark == ByteOrderMark::keep) {
    plan.byte_order_mark = input.byte_order_mark ? ByteOrderMark::always : ByteOrderMark::never;
  }
  // False without line breaks too, as indent_character is then empty.
  plan.lf_and_one_byte_indent =
      plan.end_of_line != EndOfLine::crlf && plan.indent_character.size() == 1;
}

}  // namespace pelmot
