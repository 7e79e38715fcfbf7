// The write stage: every token written once, in document order, into one
// buffer. Start tags and character data have files of their own.
#include <algorithm>

#include "text/scan.hpp"
#include "text/xml_chars.hpp"
#include "write/writing.hpp"

namespace pelmot {

using namespace std::literals;

namespace {

// The output is always UTF-8, so the declaration says so; a label that already
// says UTF-8 keeps its spelling.
void write_declaration(ResultBuffer& out, const XmlDecl& decl, const FormatPlan& plan) {
  out.append("<?xml version=\""sv);
  out.append(decl.version);
  out.append("\" encoding=\""sv);
  const bool keep = decl.encoding && equal_ignoring_ascii_case(*decl.encoding, "utf-8");
  out.append(keep ? *decl.encoding : "UTF-8");
  out.append("\""sv);
  if (decl.standalone == Standalone::yes) out.append(" standalone=\"yes\""sv);
  out.append("?>"sv);
  append_line_break(out, plan);
}

// Trimmed, CR LF turned into LF (or every line break normalized); a body
// ending in "-" keeps a space before "-->" so that the comment stays well-formed.
void write_comment(ResultBuffer& out, const Comment& comment, const FormatPlan& plan) {
  const std::string_view body = trim_str(comment.body);
  out.append("<!--"sv);
  if (plan.end_of_line == EndOfLine::copied) {
    std::size_t copied = 0;
    for (std::size_t k = body.find("\r\n"); k != std::string_view::npos;
         k = body.find("\r\n", k + 2)) {
      out.append(body.substr(copied, k - copied));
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
  if (plan_.byte_order_mark) out_.append("\xEF\xBB\xBF"sv);
}

void TokenWriter::end_document() {
  write_line_feeds(blank_line_feeds_);
  if (plan_.eof_newline && (out_.empty() || out_.back() != '\n')) append_line_break(out_, plan_);
  out_.finish();
}

void TokenWriter::write_line_feeds(std::uint32_t count) {
  for (; count != 0; --count) append_line_break(out_, plan_);
}

}  // namespace pelmot
