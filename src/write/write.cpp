// The write stage: every token written once, in document order, into one
// buffer. Start tags and character data have files of their own.
#include <algorithm>

#include "text/scan.hpp"
#include "text/xml_chars.hpp"
#include "write/writing.hpp"

namespace pelmot {

using namespace std::literals;

namespace {

// The version as written, in double quotes unless it holds one: then in
// apostrophes, or bare when it holds both (it was bare, so it has no whitespace).
void write_version(ResultBuffer& out, std::string_view version) {
  const bool has_quote = version.find('"') != std::string_view::npos;
  const std::string_view quote = !has_quote                                     ? "\""sv
                                 : version.find('\'') == std::string_view::npos ? "'"sv
                                                                                : ""sv;
  out.append(" version="sv);
  out.append(quote);
  out.append(version);
  out.append(quote);
}

// The output is always UTF-8, so the declaration says so; a label that already
// says UTF-8 keeps its spelling.
void write_declaration(ResultBuffer& out, const XmlDecl& decl, const FormatPlan& plan) {
  out.append("<?xml"sv);
  write_version(out, decl.version);
  out.append(" encoding=\""sv);
  const bool keep = decl.encoding && equal_ignoring_ascii_case(*decl.encoding, "utf-8");
  out.append(keep ? *decl.encoding : "UTF-8");
  out.append("\""sv);
  if (decl.standalone == Standalone::yes) out.append(" standalone=\"yes\""sv);
  out.append("?>"sv);
  append_line_break(out, plan);
}

// Trimmed, CR LF turned into LF (or every line break normalized); a body
// ending in "-" keeps a space before "-->" so that the comment stays
// well-formed. CRs right before a CR LF pair would make a new pair with its
// LF: each becomes a LF of its own.
void write_comment(ResultBuffer& out, const Comment& comment, const FormatPlan& plan) {
  const std::string_view body = trim_str(comment.body);
  out.append("<!--"sv);
  if (plan.end_of_line == EndOfLine::copied) {
    std::size_t copied = 0;
    for (std::size_t k = body.find("\r\n"); k != std::string_view::npos;
         k = body.find("\r\n", k + 2)) {
      std::size_t crs = k;
      while (crs > copied && body[crs - 1] == '\r') --crs;
      out.append(body.substr(copied, crs - copied));
      out.append(k - crs, '\n');
      copied = k + 1;  // the LF of the pair is copied with the next stretch
    }
    out.append(body.substr(copied));
  } else {
    append_normalized(out, body, plan);
  }
  if (!body.empty() && body.back() == '-') out.push_back(' ');
  out.append("-->"sv);
}

// The tokens other than tags and character data, which are rare.
void append_other(ResultBuffer& out, const XmlToken& token, const FormatPlan& plan) {
  if (const auto* decl = std::get_if<XmlDecl>(&token)) {
    write_declaration(out, *decl, plan);
  } else if (const auto* comment = std::get_if<Comment>(&token)) {
    write_comment(out, *comment, plan);
  } else if (const auto* pi = std::get_if<ProcessingInstruction>(&token)) {
    out.append("<?"sv);
    out.append(pi->target);
    out.push_back(' ');
    append_copied(out, pi->content, plan);
    out.append("?>"sv);
  } else if (std::holds_alternative<CDataStart>(token)) {
    out.append("<![CDATA["sv);
  } else if (std::holds_alternative<CDataEnd>(token)) {
    out.append("]]>"sv);
  } else {
    append_copied(out, std::get<Doctype>(token).markup, plan);
  }
}

}  // namespace

void append_normalized(ResultBuffer& out, std::string_view text, const FormatPlan& plan) {
  std::size_t copied = 0;
  for (std::size_t k = find_any_of<'\r', '\n'>(text, 0); k < text.size();
       k = find_any_of<'\r', '\n'>(text, copied)) {
    out.append(text.substr(copied, k - copied));
    append_line_break(out, plan);
    copied = k + (text.substr(k).starts_with("\r\n") ? 2 : 1);
  }
  out.append(text.substr(copied));
}

TokenWriter::TokenWriter(const FormatPlan& plan, const ResultSink* sink)
    : plan_(plan), out_(sink) {}

void TokenWriter::write_other(const XmlToken& token, const TokenLayout& layout) {
  const bool takes_prefix = std::holds_alternative<Comment>(token) ||
                            std::holds_alternative<ProcessingInstruction>(token);
  begin_token(
      takes_prefix && layout.mode == PreserveMode::normal && layout.own_line && layout.depth > 0,
      layout.depth);
  append_other(out_, token, plan_);
  after_declaration_ = std::holds_alternative<XmlDecl>(token);
  after_start_tag_ = false;
  out_.hand_over_if_full();
}

void TokenWriter::begin_document() {
  if (plan_.byte_order_mark == ByteOrderMark::always) out_.append("\xEF\xBB\xBF"sv);
}

void TokenWriter::write_start_tag_head(std::string_view name, const TokenLayout& layout,
                                       std::span<const Attribute> attributes) {
  write_head(name, layout, attributes);
  held_tail_name_.assign(name);
}

void TokenWriter::skip_blank_after_start_tag(std::optional<std::string_view> end_tag) {
  start_tag_self_closed_ =
      format_start_tag_tail(out_, held_tail_name_, end_tag == held_tail_name_, plan_);
  // The end tag after the blank is left out as if it followed the start tag.
  after_start_tag_ = start_tag_self_closed_;
  after_declaration_ = false;
  out_.hand_over_if_full();
}

void TokenWriter::write_waiting(bool prefixed) {
  // A line-break prefix stands for the whitespace that ends the text before it.
  if (!prefixed) append_copied(out_, held_whitespace_, plan_);
  held_whitespace_ = {};
  if (blank_line_feeds_ != 0) write_line_feeds(blank_line_feeds_ - (prefixed ? 1 : 0));
  blank_line_feeds_ = 0;
  waiting_ = false;
}

void TokenWriter::end_document() {
  // The final line feed stands for the space that corrected text ends with.
  if (!(plan_.eof_newline && plan_.corrects_whitespace)) {
    append_copied(out_, held_whitespace_, plan_);
  }
  write_line_feeds(blank_line_feeds_);
  if (plan_.eof_newline && (out_.empty() || out_.back() != '\n')) append_line_break(out_, plan_);
  out_.finish();
}

void TokenWriter::write_line_feeds(std::uint32_t count) {
  for (; count != 0; --count) append_line_break(out_, plan_);
}

}  // namespace pelmot
