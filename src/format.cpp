// The pipeline: a text (whole or read through a window) is tokenized, laid out
// and written, with a structure pass first when line breaks are written.
#include "pelmot/format.hpp"

#include "decode/input_start.hpp"
#include "layout/layout.hpp"
#include "layout/plan.hpp"
#include "pelmot/text.hpp"
#include "streaming.hpp"
#include "tokenize/token_source.hpp"
#include "write/writing.hpp"

namespace pelmot {

namespace {

// Room for the result, so that it is rarely copied while it grows: the text
// itself, a line-break prefix before every piece of markup, and slack for
// quotes, entities and rewritten declarations.
std::size_t result_capacity(std::string_view text, const StructureScan& structure,
                            const FormatPlan& plan) {
  const double per_level = double(plan.indent) * double(plan.indent_character.size());
  const double prefixes = plan.line_breaks ? double(structure.markup_tokens) +
                                                 double(structure.markup_depth_sum) * per_level
                                           : 0;
  const double wanted =
      double(text.size()) * 1.25 + prefixes + 8 * double(structure.markup_tokens) + 1;
  return wanted < double(std::string().max_size() / 2) ? std::size_t(wanted) : text.size() + 1;
}

// Whether the text's first line break outside tags is CR LF. Attribute values
// are written as they are, so the result's first line break outside them has
// the style this finds, and formatting it again finds the same. Met early in
// most texts, so only their first tokens are read.
bool first_line_break_is_crlf(TokenSource& tokens) {
  while (tokens.next()) {
    const TokenRecord& token = tokens.current();
    if (token.type == TokenType::open_tag) continue;
    for (const std::string_view s : {token.text, token.content}) {
      const std::size_t k = s.find_first_of("\r\n");
      if (k != std::string_view::npos) return s.substr(k).starts_with("\r\n");
    }
  }
  return false;
}

// Whether a token is whitespace that writes nothing. Character data is never
// empty outside CDATA sections.
bool is_dropped_blank(const LayoutState& state, const FormatPlan& plan, const TokenRecord& token) {
  return token.type == TokenType::text && is_xml_whitespace(token.text.front()) &&
         is_plain_blank(state, token.text) && blank_writes_nothing(plan, token.text);
}

// A start tag followed by whitespace that writes nothing: the element is
// empty, for self-closing, when an end tag of its name comes after that. The
// whitespace is taken here.
[[gnu::noinline]] void write_start_tag_over_blank(TokenSource& tokens, const TokenLayout& layout,
                                                  TokenWriter& writer) {
  writer.write_start_tag_head(tokens.current().text, layout, tokens.attributes());
  tokens.next();
  const TokenRecord* next = tokens.peek();
  const bool before_end_tag = next != nullptr && next->type == TokenType::close_tag;
  writer.skip_blank_after_start_tag(before_end_tag ? std::optional(next->text) : std::nullopt);
}

// Writes each token with one token of lookahead. Two Text tokens are never
// adjacent, so the tokens right before and after a Text are its nearest
// neighbours that are not whitespace-only character data.
void write_tokens(TokenSource& tokens, const StructureScan& structure, TokenWriter& writer) {
  const FormatPlan& plan = writer.plan();
  LayoutState state = make_layout_state(structure, plan);
  const bool skips_blanks = !plan.keeps_blank_lines;
  const bool self_closes = plan.empty_elements != EmptyElements::kept;
  writer.begin_document();
  while (tokens.next()) {
    const TokenRecord& token = tokens.current();
    const TokenRecord* next = tokens.peek();
    const bool before_end_tag = next != nullptr && next->type == TokenType::close_tag;
    switch (token.type) {
      case TokenType::open_tag: {
        const TokenLayout layout = advance_start_tag(state, token.text, tokens.attributes());
        if (self_closes && next != nullptr && is_dropped_blank(state, plan, *next)) {
          write_start_tag_over_blank(tokens, layout, writer);
        } else {
          writer.write_start_tag(token.text, layout, tokens.attributes(),
                                 before_end_tag && next->text == token.text);
        }
        break;
      }
      case TokenType::close_tag:
        writer.write_end_tag(token.text, advance_end_tag(state, token.text));
        break;
      case TokenType::text:
        // Most documents have as many of these as tags.
        if (skips_blanks && is_plain_blank(state, token.text)) {
          writer.skip_plain_blank();
        } else {
          writer.write_text(token.text, advance_other(state), before_end_tag);
        }
        break;
      default: {
        const XmlToken other = to_token(token);
        writer.write_other(other, advance(state, other, {}));
      }
    }
  }
  writer.end_document();
}

// Two passes over the text: the first classifies the elements (needed only
// for line breaks), the second writes.
void write_document(std::string_view text, TokenWriter& writer) {
  const StructureScan structure =
      writer.plan().line_breaks ? scan_structure(text) : StructureScan();
  writer.reserve(result_capacity(text, structure, writer.plan()));
  TokenSource tokens(text);
  write_tokens(tokens, structure, writer);
}

constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// A text that format or format_to is given, made ready: bytes that are not
// UTF-8 decoded (into `decoded`), and what the plan needs to know of it.
struct Input {
  std::string_view text;
  InputTraits traits;
};

// The byte-order mark that decoding drops is the input's: UTF-16, or UTF-8
// before a valid UTF-8 text, where it is taken off only when asked about.
Input read_input(std::string_view bytes, const FormatOptions& options, std::string& decoded) {
  Input input{bytes, {}};
  if (!is_valid_utf8(bytes)) {
    const InputStart start = read_input_start(bytes.substr(0, 4));
    input.traits.byte_order_mark = start.utf16 && start.text_start != 0;
    decoded = decode_input(std::string(bytes));
    input.text = decoded;
  } else if (options.byte_order_mark != ByteOrderMark::never &&
             bytes.starts_with(utf8_byte_order_mark)) {
    input.text.remove_prefix(utf8_byte_order_mark.size());
    input.traits.byte_order_mark = true;
  }
  if (options.end_of_line == EndOfLine::from_input) {
    TokenSource tokens(input.text);
    input.traits.crlf = first_line_break_is_crlf(tokens);
  }
  return input;
}

}  // namespace

std::string format(std::string_view text, const FormatOptions& options) {
  std::string decoded;
  const Input input = read_input(text, options, decoded);
  const FormatPlan plan = make_plan(options, input.traits);
  TokenWriter writer(plan, nullptr);
  write_document(input.text, writer);
  return writer.take();
}

void format_to(std::string_view text, const FormatOptions& options, const ResultSink& sink) {
  std::string decoded;
  const Input input = read_input(text, options, decoded);
  const FormatPlan plan = make_plan(options, input.traits);
  TokenWriter writer(plan, &sink);
  write_document(input.text, writer);
}

void format_windowed(const std::function<TextReader()>& open, std::size_t last_pi_close,
                     std::size_t window_size, const FormatOptions& options,
                     const ResultSink& sink) {
  Window window(window_size);
  format_windowed(open, last_pi_close, window, options, sink, nullptr, false);
}

EndOfLine format_windowed(const std::function<TextReader()>& open, std::size_t last_pi_close,
                          Window& window, const FormatOptions& options, const ResultSink& sink,
                          const StructureScan* structure, bool byte_order_mark) {
  InputTraits input;
  input.byte_order_mark = byte_order_mark;
  if (options.end_of_line == EndOfLine::from_input) {
    const TextReader reader = open();
    TokenSource tokens(reader, last_pi_close, window);
    input.crlf = first_line_break_is_crlf(tokens);
  }
  const FormatPlan plan = make_plan(options, input);
  TokenWriter writer(plan, &sink);
  StructureScan scanned;
  if (plan.line_breaks && structure == nullptr) {
    const TextReader reader = open();
    TokenSource tokens(reader, last_pi_close, window);
    scanned = scan_structure(tokens);
  }
  const TextReader reader = open();
  TokenSource tokens(reader, last_pi_close, window);
  write_tokens(tokens, structure != nullptr ? *structure : scanned, writer);
  return plan.end_of_line;
}

}  // namespace pelmot
