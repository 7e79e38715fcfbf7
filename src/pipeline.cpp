// The pipeline under a settled plan: tokens laid out and written, with the
// structure pass first when the plan needs it.
#include "pipeline.hpp"

#include "chunks.hpp"
#include "layout/layout.hpp"
#include "pelmot/text.hpp"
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

}  // namespace

// Writes each token with one token of lookahead. Two Text tokens are never
// adjacent, so the tokens right before and after a Text are its nearest
// neighbours that are not whitespace-only character data.
std::size_t write_tokens(TokenSource& tokens, LayoutState& state, TokenWriter& writer,
                         std::size_t stop) {
  const FormatPlan& plan = writer.plan();
  const bool skips_blanks = !plan.keeps_blank_lines;
  const bool self_closes = plan.empty_elements != EmptyElements::kept;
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
        if (stop != std::string_view::npos && ends_chunk(tokens, stop)) return tokens.current_end();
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
  return std::string_view::npos;
}

Chunking chunking_for(const FormatPlan& plan, std::uint64_t text_size) {
  if (plan.threads < 2 || plan.chunk_bytes == 0 || text_size / 2 < plan.chunk_bytes) return {};
  const std::uint64_t level_width =
      plan.line_breaks ? std::uint64_t{plan.indent} * plan.indent_character.size() : 0;
  return Chunking{plan.chunk_bytes, level_width};
}

// Attribute values are written as they are, so the result's first line break
// outside them has the style this finds, and formatting it again finds the
// same. Met early in most texts, so only their first tokens are read.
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

namespace {

// Whether a text is written in chunks: where the structure pass cut it, or,
// for a plan that needs no structure pass, whenever chunking_for cuts it.
bool written_in_chunks(const FormatPlan& plan, const Chunking& chunking,
                       const StructureScan& structure) {
  return plan.structure_pass ? !structure.chunk_starts.empty() : chunking.bytes != 0;
}

// The whole text written in one go.
void write_text(TokenSource& tokens, const StructureScan& structure, TokenWriter& writer) {
  LayoutState state = make_layout_state(structure, writer.plan());
  writer.begin_document();
  write_tokens(tokens, state, writer);
  writer.end_document();
}

}  // namespace

std::string format_whole(std::string_view text, const FormatPlan& plan, const ResultSink* sink) {
  const Chunking chunking = chunking_for(plan, text.size());
  const ChunkReader read = [text](std::uint64_t begin, std::uint64_t end, Window&,
                                  const std::function<void(TokenSource&)>& use) {
    TokenSource tokens(text.substr(begin, end - begin));
    use(tokens);
  };
  const StructureScan structure = !plan.structure_pass ? StructureScan()
                                  : chunking.bytes != 0
                                      ? scan_in_pieces(read, text.size(), chunking, plan.threads, 1)
                                      : scan_structure(text);
  if (written_in_chunks(plan, chunking, structure)) {
    std::string result;
    if (sink == nullptr) result.reserve(result_capacity(text, structure, plan));
    const auto emit = [&](std::string_view piece) {
      if (sink != nullptr) {
        (*sink)(piece);
      } else {
        result.append(piece);
      }
    };
    write_in_chunks(structure, text.size(), plan, read, 1, emit);
    return result;
  }
  TokenWriter writer(plan, sink);
  writer.reserve(result_capacity(text, structure, plan));
  TokenSource tokens(text);
  write_text(tokens, structure, writer);
  return writer.take();
}

EndOfLine format_windowed(const std::function<TextReader()>& open, const OpenRange& open_range,
                          std::uint64_t text_size, std::size_t last_pi_close, Window& window,
                          FormatPlan plan, bool byte_order_mark, const ResultSink& sink,
                          const StructureScan* structure) {
  InputTraits input;
  input.byte_order_mark = byte_order_mark;
  if (plan.end_of_line == EndOfLine::from_input) {
    const TextReader reader = open();
    TokenSource tokens(reader, last_pi_close, window);
    input.crlf = first_line_break_is_crlf(tokens);
  }
  settle_input(plan, input);
  const Chunking chunking = open_range ? chunking_for(plan, text_size) : Chunking();
  const ChunkReader read = [&](std::uint64_t begin, std::uint64_t end, Window& chunk_window,
                               const std::function<void(TokenSource&)>& use) {
    const TextReader reader = open_range(begin, end);
    const std::size_t close = last_pi_close != std::string_view::npos && last_pi_close >= begin
                                  ? static_cast<std::size_t>(last_pi_close - begin)
                                  : std::string_view::npos;
    TokenSource tokens(reader, close, chunk_window);
    use(tokens);
  };
  StructureScan scanned;
  if (structure == nullptr && plan.structure_pass && chunking.bytes != 0) {
    scanned = scan_in_pieces(read, text_size, chunking, plan.threads, window.size);
  } else if (structure == nullptr && plan.structure_pass) {
    const TextReader reader = open();
    TokenSource tokens(reader, last_pi_close, window);
    scanned = scan_structure(tokens);
  }
  const StructureScan& scan = structure != nullptr ? *structure : scanned;
  if (written_in_chunks(plan, chunking, scan)) {
    write_in_chunks(scan, text_size, plan, read, window.size, sink);
    return plan.end_of_line;
  }
  TokenWriter writer(plan, &sink);
  const TextReader reader = open();
  TokenSource tokens(reader, last_pi_close, window);
  write_text(tokens, scan, writer);
  return plan.end_of_line;
}

}  // namespace pelmot
