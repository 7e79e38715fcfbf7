// Formatting a text held in memory: bytes that are not UTF-8 decoded first.
#include "pelmot/format.hpp"

#include "decode/encoding.hpp"
#include "layout/plan.hpp"
#include "pelmot/text.hpp"
#include "pipeline.hpp"

namespace pelmot {

namespace {

constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// The text of the bytes: as they are when they are UTF-8, else decoded into
// `decoded`. The plan is settled by what the text turned out to be: the
// byte-order mark that decoding drops is the input's (as a file's is), and so
// is a UTF-8 one before a valid UTF-8 text, taken off only when the plan asks.
std::string_view read_input(std::string_view bytes, FormatPlan& plan, std::string& decoded) {
  InputTraits traits;
  std::string_view text = bytes;
  if (!is_valid_utf8(bytes)) {
    DecodedText input = decode_text(std::string(bytes));
    traits.byte_order_mark = input.encoding.text_start != 0;
    decoded = std::move(input.text);
    text = decoded;
  } else if (plan.byte_order_mark != ByteOrderMark::never &&
             bytes.starts_with(utf8_byte_order_mark)) {
    text.remove_prefix(utf8_byte_order_mark.size());
    traits.byte_order_mark = true;
  }
  if (plan.end_of_line == EndOfLine::from_input) {
    TokenSource tokens(text);
    traits.crlf = first_line_break_is_crlf(tokens);
  }
  settle_input(plan, traits);
  return text;
}

}  // namespace

std::string format(std::string_view text, const FormatOptions& options) {
  std::string decoded;
  FormatPlan plan = make_plan(options);
  const std::string_view input = read_input(text, plan, decoded);
  return format_whole(input, plan, nullptr);
}

void format_to(std::string_view text, const FormatOptions& options, const ResultSink& sink) {
  std::string decoded;
  FormatPlan plan = make_plan(options);
  const std::string_view input = read_input(text, plan, decoded);
  format_whole(input, plan, &sink);
}

}  // namespace pelmot
