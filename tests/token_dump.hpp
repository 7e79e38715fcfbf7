// A compact, readable form of a token array for tokenizer tests, e.g.
//   OpenTag a [x="1" y=""] | Text "t\n" | CloseTag a | PI pi "data"
//   XmlDecl 1.0 enc=UTF-8 standalone=yes
// Texts are quoted; names are bare unless empty or holding characters that would
// make the line ambiguous. Control characters are escaped (\n, \t, \r, \x{1B}),
// non-ASCII characters are shown as code points (\u{E9}) so that every byte is
// visible, and bytes that are not well-formed UTF-8 as \x{FF}.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tokenize/tokens.hpp"

namespace token_dump_detail {

inline void append_hex(std::string& out, const char* prefix, unsigned long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%s{%lX}", prefix, value);
  out += buffer;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none;
// its code point goes to `code_point`.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i, unsigned long& code_point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned long min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i + k) & 0x3F);
  }
  if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

inline void append_escaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      unsigned long code_point = 0;
      if (const std::size_t length = utf8_sequence(s, i, code_point)) {
        append_hex(out, "\\u", code_point);
        i += length;
      } else {
        append_hex(out, "\\x", c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          append_hex(out, "\\x", c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
}

inline void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  append_escaped(out, s);
  out += '"';
}

// Bare when that cannot be misread: non-empty printable ASCII without the
// characters the dump itself uses as punctuation.
inline void append_name(std::string& out, std::string_view s) {
  bool bare = !s.empty();
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '[' || c == ']' || c == '|' ||
        c == '=')
      bare = false;
  }
  if (bare)
    out += s;
  else
    append_quoted(out, s);
}

inline std::string dump_token(const pelmot::TokenArray& array, const pelmot::XmlToken& token) {
  std::string out;
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, pelmot::XmlDecl>) {
          out += "XmlDecl ";
          append_name(out, t.version);
          if (t.encoding) {
            out += " enc=";
            append_name(out, *t.encoding);
          }
          if (t.standalone == pelmot::Standalone::yes) out += " standalone=yes";
          if (t.standalone == pelmot::Standalone::no) out += " standalone=no";
        } else if constexpr (std::is_same_v<T, pelmot::OpenTag>) {
          out += "OpenTag ";
          append_name(out, t.name);
          if (t.attributes_begin > t.attributes_end || t.attributes_end > array.attributes.size()) {
            out += " [bad attribute range]";
            return;
          }
          const auto attributes = array.attributes_of(t);
          if (!attributes.empty()) {
            out += " [";
            for (std::size_t k = 0; k < attributes.size(); ++k) {
              if (k) out += ' ';
              append_name(out, attributes[k].name);
              out += '=';
              append_quoted(out, attributes[k].value);
            }
            out += ']';
          }
        } else if constexpr (std::is_same_v<T, pelmot::CloseTag>) {
          out += "CloseTag ";
          append_name(out, t.name);
        } else if constexpr (std::is_same_v<T, pelmot::Text>) {
          out += "Text ";
          append_quoted(out, t.content);
        } else if constexpr (std::is_same_v<T, pelmot::Comment>) {
          out += "Comment ";
          append_quoted(out, t.body);
        } else if constexpr (std::is_same_v<T, pelmot::ProcessingInstruction>) {
          out += "PI ";
          append_name(out, t.target);
          out += ' ';
          append_quoted(out, t.content);
        } else if constexpr (std::is_same_v<T, pelmot::CDataStart>) {
          out += "CDataStart";
        } else if constexpr (std::is_same_v<T, pelmot::CDataEnd>) {
          out += "CDataEnd";
        } else if constexpr (std::is_same_v<T, pelmot::Doctype>) {
          out += "Doctype ";
          append_quoted(out, t.markup);
        }
      },
      token);
  return out;
}

}  // namespace token_dump_detail

// The tokens of `array` in order, separated by " | "; "" for no tokens.
inline std::string dump_tokens(const pelmot::TokenArray& array) {
  std::string out;
  for (std::size_t k = 0; k < array.tokens.size(); ++k) {
    if (k) out += " | ";
    out += token_dump_detail::dump_token(array, array.tokens[k]);
  }
  return out;
}
