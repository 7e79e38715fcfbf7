// The formatting pass: every token written once, in document order, into one buffer.
#include "pelmot/format.hpp"

#include <algorithm>

#include "layout.hpp"
#include "plan.hpp"
#include "streaming.hpp"
#include "token_source.hpp"
#include "tokenizer.hpp"
#include "writing.hpp"

namespace pelmot {

using namespace std::literals;

namespace {

bool is_ascii_case_insensitive_utf8(std::string_view s) {
  constexpr std::string_view utf8 = "utf-8";
  if (s.size() != utf8.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char lower = s[k] >= 'A' && s[k] <= 'Z' ? static_cast<char>(s[k] - 'A' + 'a') : s[k];
    if (lower != utf8[k]) return false;
  }
  return true;
}

// The output is always UTF-8, so the declaration says so; a label that already
// says UTF-8 keeps its spelling.
void write_declaration(ResultBuffer& out, const XmlDecl& decl) {
  out.append("<?xml version=\""sv);
  out.append(decl.version);
  out.append("\" encoding=\""sv);
  const bool keep = decl.encoding && is_ascii_case_insensitive_utf8(*decl.encoding);
  out.append(keep ? *decl.encoding : "UTF-8");
  out.append("\""sv);
  if (decl.standalone == Standalone::yes) out.append(" standalone=\"yes\""sv);
  out.append("?>\n"sv);
}

// Trimmed, CR LF turned into LF; a body ending in "-" keeps a space before
// "-->" so that the comment stays well-formed.
void write_comment(ResultBuffer& out, const Comment& comment) {
  const std::string_view body = trim_str(comment.body);
  out.append("<!--"sv);
  std::size_t copied = 0;
  for (std::size_t k = body.find("\r\n"); k != std::string_view::npos; k = body.find("\r\n", k + 2)) {
    out.append(body.substr(copied, k - copied));
    copied = k + 1;  // the LF of the pair is copied with the next stretch
  }
  out.append(body.substr(copied));
  if (!body.empty() && body.back() == '-') out.push_back(' ');
  out.append("-->"sv);
}

void write_end_tag(ResultBuffer& out, std::string_view name) {
  out.append("</"sv);
  out.append(name);
  out.push_back('>');
}

// Whether a line-break prefix goes before the token (before it is written:
// the token is written with the prefix for its own depth).
bool gets_prefix(const XmlToken& token, const TokenLayout& layout, bool after_start_tag) {
  const bool normal = layout.mode == PreserveMode::normal;
  if (std::holds_alternative<OpenTag>(token)) {
    return layout.mode != PreserveMode::inside && layout.own_line && layout.depth != 0;
  }
  if (std::holds_alternative<CloseTag>(token)) {
    // An empty element stays on one line, or is already closed.
    return !after_start_tag && normal && layout.own_line;
  }
  if (std::holds_alternative<Comment>(token) || std::holds_alternative<ProcessingInstruction>(token)) {
    return normal && layout.own_line && layout.depth > 0;
  }
  return false;
}

// Writes the tokens of one document, each knowing its neighbours.
struct Writer {
  const FormatPlan& plan;
  ResultBuffer out;
  StartTagScratch scratch;
  bool start_tag_self_closed = false;  // of the start tag just before, if any
  bool after_declaration = false;      // the token just before is an XML declaration
  // Line feeds that a whitespace-only text just before asks for (blanks); those
  // the next token's prefix writes itself are not written again.
  std::uint32_t blank_line_feeds = 0;

  void end_document() {
    write_line_feeds(blank_line_feeds);
    if (plan.eof_newline && (out.empty() || out.back() != '\n')) out.push_back('\n');
    out.finish();
  }

  void write_line_feeds(std::uint32_t count) {
    for (; count != 0; --count) out.push_back('\n');
  }

  void write(const XmlToken& token, const TokenLayout& layout, std::span<const Attribute> attributes,
             bool after_start_tag, const XmlToken* next) {
    const bool prefixed = plan.line_breaks && gets_prefix(token, layout, after_start_tag);
    if (blank_line_feeds != 0) {
      write_line_feeds(blank_line_feeds - (prefixed ? 1 : 0));
      blank_line_feeds = 0;
    }
    if (prefixed) indent_prefix(out, layout.depth, plan);

    if (const auto* decl = std::get_if<XmlDecl>(&token)) {
      write_declaration(out, *decl);
    } else if (const auto* tag = std::get_if<OpenTag>(&token)) {
      start_tag_self_closed = format_start_tag(out, *tag, attributes, next, plan, scratch);
    } else if (const auto* end = std::get_if<CloseTag>(&token)) {
      if (!after_start_tag || !start_tag_self_closed) write_end_tag(out, end->name);
    } else if (const auto* text = std::get_if<Text>(&token)) {
      const bool before_end_tag = next != nullptr && std::holds_alternative<CloseTag>(*next);
      const std::uint32_t line_feeds =
          format_text(out, text->content, layout, plan, after_start_tag, before_end_tag);
      // The declaration ends with its own line feed.
      blank_line_feeds = line_feeds - std::min<std::uint32_t>(line_feeds, after_declaration ? 1 : 0);
    } else if (const auto* comment = std::get_if<Comment>(&token)) {
      write_comment(out, *comment);
    } else if (const auto* pi = std::get_if<ProcessingInstruction>(&token)) {
      out.append("<?"sv);
      out.append(pi->target);
      out.push_back(' ');
      out.append(pi->content);
      out.append("?>"sv);
    } else if (std::holds_alternative<CDataStart>(token)) {
      out.append("<![CDATA["sv);
    } else if (std::holds_alternative<CDataEnd>(token)) {
      out.append("]]>"sv);
    } else {
      out.append(std::get<Doctype>(token).markup);
    }
    after_declaration = std::holds_alternative<XmlDecl>(token);
  }
};

// Room for the result, so that it is rarely copied while it grows: the text
// itself, a line-break prefix before every piece of markup, and slack for
// quotes, entities and rewritten declarations.
std::size_t result_capacity(std::string_view text, const StructureScan& structure,
                            const FormatPlan& plan) {
  const double per_level = double(plan.indent) * double(plan.indent_character.size());
  const double prefixes =
      plan.line_breaks ? double(structure.markup_tokens) + double(structure.markup_depth_sum) * per_level : 0;
  const double wanted = double(text.size()) * 1.25 + prefixes + 8 * double(structure.markup_tokens) + 1;
  return wanted < double(std::string().max_size() / 2) ? std::size_t(wanted) : text.size() + 1;
}

// Writes each token with one token of lookahead. Two Text tokens are never
// adjacent, so the tokens right before and after a Text are its nearest
// neighbours that are not whitespace-only character data.
void write_tokens(TokenSource& tokens, const StructureScan& structure, Writer& writer) {
  LayoutState state = make_layout_state(structure, writer.plan);
  bool after_start_tag = false;
  while (tokens.next()) {
    const XmlToken& token = tokens.current();
    const std::span<const Attribute> attributes = tokens.attributes();
    const TokenLayout layout = advance(state, token, attributes);
    writer.write(token, layout, attributes, after_start_tag, tokens.peek());
    writer.out.hand_over_if_full();
    after_start_tag = std::holds_alternative<OpenTag>(token);
  }
  writer.end_document();
}

// Two passes over the text: the first classifies the elements (needed only
// for line breaks), the second writes.
void write_document(std::string_view text, Writer& writer) {
  const StructureScan structure = writer.plan.line_breaks ? scan_structure(text) : StructureScan();
  writer.out.reserve(result_capacity(text, structure, writer.plan));
  TokenSource tokens(text);
  write_tokens(tokens, structure, writer);
}

}  // namespace

std::string format(std::string_view text, const FormatOptions& options) {
  const FormatPlan plan = make_plan(options);
  Writer writer{plan, ResultBuffer(), {}};
  write_document(text, writer);
  return writer.out.take();
}

void format_to(std::string_view text, const FormatOptions& options, const ResultSink& sink) {
  const FormatPlan plan = make_plan(options);
  Writer writer{plan, ResultBuffer(&sink), {}};
  write_document(text, writer);
}

void format_windowed(const std::function<TextReader()>& open, std::size_t last_pi_close,
                     std::size_t window_size, const FormatOptions& options, const ResultSink& sink) {
  const FormatPlan plan = make_plan(options);
  Writer writer{plan, ResultBuffer(&sink), {}};
  Window window(window_size);
  StructureScan structure;
  if (plan.line_breaks) {
    const TextReader reader = open();
    TokenSource tokens(reader, last_pi_close, window);
    structure = scan_structure(tokens);
  }
  const TextReader reader = open();
  TokenSource tokens(reader, last_pi_close, window);
  write_tokens(tokens, structure, writer);
}

}  // namespace pelmot
