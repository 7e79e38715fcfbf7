// The formatting pass: every token written once, in document order, into one buffer.
#include "pelmot/format.hpp"

#include "layout.hpp"
#include "writing.hpp"

namespace pelmot {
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
void write_declaration(std::string& out, const XmlDecl& decl) {
  out.append("<?xml version=\"");
  out.append(decl.version);
  out.append("\" encoding=\"");
  const bool keep = decl.encoding && is_ascii_case_insensitive_utf8(*decl.encoding);
  out.append(keep ? *decl.encoding : "UTF-8");
  out.append("\"");
  if (decl.standalone == Standalone::yes) out.append(" standalone=\"yes\"");
  out.append("?>\n");
}

// Trimmed, CR LF turned into LF; a body ending in "-" keeps a space before
// "-->" so that the comment stays well-formed.
void write_comment(std::string& out, const Comment& comment) {
  const std::string_view body = trim_str(comment.body);
  out.append("<!--");
  std::size_t copied = 0;
  for (std::size_t k = body.find("\r\n"); k != std::string_view::npos; k = body.find("\r\n", k + 2)) {
    out.append(body.substr(copied, k - copied));
    copied = k + 1;  // the LF of the pair is copied with the next stretch
  }
  out.append(body.substr(copied));
  if (!body.empty() && body.back() == '-') out.push_back(' ');
  out.append("-->");
}

void write_end_tag(std::string& out, std::string_view name) {
  out.append("</");
  out.append(name);
  out.push_back('>');
}

}  // namespace

std::string format(std::string_view text, const FormatOptions& options) {
  const TokenArray tokens = parse_xml(text);
  const Structure structure = analyze_structure(tokens);
  LayoutState state = make_layout_state(tokens, structure, options);
  StartTagScratch scratch;
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 1);

  bool start_tag_self_closed = false;  // of the OpenTag just before, if any
  const std::size_t n = tokens.tokens.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TokenLayout layout = advance(state, i);
    const std::uint32_t depth = structure.depth[i];
    const bool normal = layout.mode == PreserveMode::normal;
    const auto prefix_if = [&](bool condition) {
      if (condition) indent_prefix(out, depth, options.indent, options.indent_char, options.compress);
    };
    const XmlToken& token = tokens.tokens[i];
    const bool after_start_tag = i > 0 && std::holds_alternative<OpenTag>(tokens.tokens[i - 1]);

    if (const auto* decl = std::get_if<XmlDecl>(&token)) {
      write_declaration(out, *decl);
    } else if (std::holds_alternative<OpenTag>(token)) {
      prefix_if(layout.mode != PreserveMode::inside && layout.own_line && depth != 0);
      start_tag_self_closed = format_start_tag(out, tokens, i, options, scratch);
    } else if (const auto* end = std::get_if<CloseTag>(&token)) {
      if (after_start_tag) {
        if (!start_tag_self_closed) write_end_tag(out, end->name);
      } else {
        prefix_if(normal && layout.own_line);
        write_end_tag(out, end->name);
      }
    } else if (std::holds_alternative<Text>(token)) {
      format_text(out, tokens, i, layout, options);
    } else if (const auto* comment = std::get_if<Comment>(&token)) {
      prefix_if(normal && layout.own_line && depth > 0);
      write_comment(out, *comment);
    } else if (const auto* pi = std::get_if<ProcessingInstruction>(&token)) {
      prefix_if(normal && layout.own_line && depth > 0);
      out.append("<?");
      out.append(pi->target);
      out.push_back(' ');
      out.append(pi->content);
      out.append("?>");
    } else if (std::holds_alternative<CDataStart>(token)) {
      out.append("<![CDATA[");
    } else if (std::holds_alternative<CDataEnd>(token)) {
      out.append("]]>");
    } else {
      out.append(std::get<Doctype>(token).markup);
    }
  }
  if (options.eof_newline && (out.empty() || out.back() != '\n')) out.push_back('\n');
  return out;
}

}  // namespace pelmot
