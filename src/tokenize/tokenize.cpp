// The tokenizer: one forward pass that cuts a document text into tokens.
//
// Every delimiter is ASCII and a multi-byte UTF-8 sequence never holds an ASCII
// byte, so scanning bytes finds the same boundaries as scanning characters. Only
// the end of an unterminated comment or CDATA section counts characters.

#include <algorithm>
#include <cstdint>

#include "text/scan.hpp"
#include "text/utf8.hpp"
#include "text/xml_chars.hpp"
#include "tokenize/tokenizer.hpp"
#include "tokenize/tokens.hpp"

namespace pelmot {
namespace {

constexpr std::string_view default_version = "1.0";

// The start of the second-to-last character of the text.
std::size_t start_of_last_two_characters(std::string_view text) {
  std::size_t p = text.size();
  for (int k = 0; k < 2 && p > 0; ++k) p = previous_character(text, p);
  return p;
}

// Moves a view that lies in [from, from + size) to the same place in `to`.
void move_view(std::string_view& view, const char* from, std::size_t size, const char* to) {
  const auto at = reinterpret_cast<std::uintptr_t>(view.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(from);
  if (view.data() == nullptr || at < begin || at + view.size() > begin + size) return;
  view = std::string_view(to + (at - begin), view.size());
}

void move_token(TokenRecord& token, const char* from, std::size_t size, const char* to) {
  move_view(token.text, from, size, to);
  move_view(token.content, from, size, to);
}

// The end of an attribute value that begins at `from` without a quote: the
// first whitespace, ">" or "/>", or the end of the text. A "/" that is not
// followed by ">" belongs to the value.
inline std::size_t unquoted_value_end(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  for (; from < n; ++from) {
    const char c = text[from];
    if (is_xml_whitespace(c) || c == '>' || (c == '/' && from + 1 < n && text[from + 1] == '>'))
      break;
  }
  return from;
}

// As unquoted_value_end, kept out of the loop that reads attributes: such
// values are rare, and inlined there it slows the reading of quoted ones.
[[gnu::noinline, gnu::cold]] std::size_t read_unquoted_value_end(std::string_view text,
                                                                 std::size_t from) {
  return unquoted_value_end(text, from);
}

}  // namespace

XmlDecl read_declaration(std::string_view content) {
  const DeclarationFields fields = read_declaration_fields(content);
  XmlDecl decl;
  decl.version = fields.version.value_or(default_version);
  decl.encoding = fields.encoding;
  if (fields.standalone)
    decl.standalone = *fields.standalone == "yes" ? Standalone::yes : Standalone::no;
  return decl;
}

Tokenizer::Tokenizer(std::string_view text) : text_(text), n_(text.size()) {}

Tokenizer::Tokenizer(std::size_t last_pi_close)
    : windowed_(true), final_(false), last_pi_close_(last_pi_close) {}

void Tokenizer::set_window(std::string_view window, std::size_t base, bool final) {
  const std::size_t position = base_ + position_;
  const std::size_t construct = base_ + construct_start_;
  text_ = window;
  n_ = window.size();
  base_ = base;
  final_ = final;
  position_ = position - base;
  construct_start_ = construct >= base ? construct - base : 0;
}

void Tokenizer::move_views(const char* from, std::size_t size, const char* to) {
  Construct& construct = constructs_[latest_];
  for (std::size_t k = 0; k < construct.count; ++k) move_token(construct.tokens[k], from, size, to);
  for (Attribute& attribute : construct.attributes) {
    move_view(attribute.name, from, size, to);
    move_view(attribute.value, from, size, to);
  }
}

TokenRead Tokenizer::next_in_window() {
  if (next_token_ < latest().count) {
    ++next_token_;
    return TokenRead::token;
  }
  if (position_ >= n_) return final_ ? TokenRead::end : TokenRead::more;
  begin_construct();
  const std::size_t next = text_[position_] == '<' ? read_markup(position_) : read_text(position_);
  const TokenRead read = end_construct(next);
  if (read == TokenRead::token) next_token_ = 1;
  return read;
}

TokenRead Tokenizer::end_construct(std::size_t next) {
  if (may_go_on(next)) return TokenRead::more;
  latest_ ^= 1;
  earlier_start_ = base_ + construct_start_;
  construct_start_ = position_;
  position_ = next;
  return TokenRead::token;
}

XmlToken to_token(const TokenRecord& record, std::size_t attributes_begin,
                  std::size_t attributes_end) {
  switch (record.type) {
    case TokenType::xml_decl:
      return read_declaration(record.text);
    case TokenType::open_tag:
      return OpenTag{record.text, attributes_begin, attributes_end};
    case TokenType::close_tag:
      return CloseTag{record.text};
    case TokenType::text:
      return Text{record.text};
    case TokenType::comment:
      return Comment{record.text};
    case TokenType::processing_instruction:
      return ProcessingInstruction{record.text, record.content};
    case TokenType::cdata_start:
      return CDataStart{};
    case TokenType::cdata_end:
      return CDataEnd{};
    case TokenType::doctype:
      break;
  }
  return Doctype{record.text};
}

namespace {

TokenKind kind_of(const TokenRecord& token) {
  switch (token.type) {
    case TokenType::open_tag:
      return TokenKind::start_tag;
    case TokenType::close_tag:
      return TokenKind::end_tag;
    case TokenType::text:
      return is_empty_str(token.text) ? TokenKind::blank_text : TokenKind::text;
    default:
      return TokenKind::other;
  }
}

}  // namespace

TokenKind kind_of(const XmlToken& token) {
  if (std::holds_alternative<OpenTag>(token)) return TokenKind::start_tag;
  if (std::holds_alternative<CloseTag>(token)) return TokenKind::end_tag;
  if (const Text* text = std::get_if<Text>(&token)) {
    return is_empty_str(text->content) ? TokenKind::blank_text : TokenKind::text;
  }
  return TokenKind::other;
}

// A start tag: its name, then attributes up to a "/" (an empty-element tag)
// or ">" outside attribute values. Names end at whitespace, "/", "=" or ">",
// but the element's not at "=". A name followed by "=" (whitespace around it
// allowed) has a value: quoted text, or else the characters up to
// whitespace, ">" or "/>". Skimmed, the walk goes from one "/", "=" or ">"
// to the next, past the names and the whitespace between them.
template <bool Names>
[[gnu::always_inline]] inline std::size_t Tokenizer::walk_start_tag(std::size_t i,
                                                                    bool& self_closing,
                                                                    std::string_view& name) {
  const auto slice = [&](std::size_t from, std::size_t to) {
    return std::string_view(text_.data() + from, to - from);
  };
  NameStops stops(text_);
  std::size_t p = find_whitespace_or<'/', '>'>(text_, i + 1);
  if constexpr (Names) name = slice(i + 1, p);
  for (;;) {
    if constexpr (Names) {
      p = skip_whitespace(text_, p);
    } else {
      p = find_any_of<'/', '=', '>'>(text_, p);
    }
    if (p >= n_) return n_;
    if (text_[p] == '>') return p + 1;
    if (text_[p] == '/') {
      self_closing = true;
      return has(p + 1, '>') ? p + 2 : p + 1;
    }
    std::string_view attribute_name;
    if constexpr (Names) {
      const std::size_t name_end = stops.find(p);
      attribute_name = slice(p, name_end);
      p = skip_whitespace(text_, name_end);
      if (!has(p, '=')) {
        filling().attributes.push_back({attribute_name, {}});
        continue;
      }
    }
    const std::size_t q = skip_whitespace(text_, p + 1);
    std::size_t value = q;
    std::size_t value_end;
    if (has(q, '"') || has(q, '\'')) {
      const std::size_t close = find_quote(text_, q + 1, text_[q]);
      value = q + 1;
      value_end = close == std::string_view::npos ? n_ : close;
      p = close == std::string_view::npos ? n_ : close + 1;
    } else if constexpr (Names) {
      value_end = p = read_unquoted_value_end(text_, q);
    } else {
      value_end = p = unquoted_value_end(text_, q);
    }
    if constexpr (Names) filling().attributes.push_back({attribute_name, slice(value, value_end)});
  }
}

inline std::size_t Tokenizer::skim_text(std::size_t i, TokenKind& kind) {
  std::size_t end;
  bool blank;
  if (find_markup_in_block(text_, i, end, blank)) {
    kind = blank ? TokenKind::blank_text : TokenKind::text;
    return end;
  }
  // No "<" in the first 16 bytes: the text may be long, and so may its
  // leading whitespace.
  const std::size_t content = skip_whitespace_blocks(text_, i);
  end = find_any_of<'<'>(text_, content);
  kind = end == content ? TokenKind::blank_text : TokenKind::text;
  return end;
}

TokenRead Tokenizer::skim_in_window(std::span<TokenKind> kinds, std::size_t& count) {
  count = 0;
  last_end_tag_.index = std::string_view::npos;
  while (count < kinds.size()) {
    if (next_token_ < latest().count) {
      kinds[count++] = kind_of(latest().tokens[next_token_++]);
      continue;
    }
    // Character data and tags, the common constructs, in a loop of their
    // own: each is skimmed for its end, and nothing of it is kept.
    std::size_t p = position_;
    std::size_t start = construct_start_;
    const std::size_t stop = stop_ > base_ ? stop_ - base_ : 0;
    const std::size_t before_stop = std::min(n_, stop);
    const auto stops_here = [&] { return p >= stop && p < n_ && text_[p] == '<'; };
    while (count + 2 <= kinds.size() && (p < before_stop || (p < n_ && text_[p] != '<'))) {
      touched_end_ = false;
      const char after = p + 1 < n_ ? text_[p + 1] : '?';
      std::size_t next;
      TokenKind kind;
      bool self_closing = false;
      if (text_[p] != '<') {
        next = skim_text(p, kind);
      } else if (after == '/') {
        next = after_end_tag_name(find_whitespace_or<'/', '>'>(text_, p + 2));
        kind = TokenKind::end_tag;
      } else if (after != '?' && after != '!') {
        std::string_view unread;
        next = walk_start_tag<false>(p, self_closing, unread);
        kind = TokenKind::start_tag;
      } else {
        break;
      }
      if (may_go_on(next)) {
        position_ = p;
        construct_start_ = start;
        return TokenRead::more;
      }
      kinds[count++] = kind;
      if (self_closing) kinds[count++] = TokenKind::end_tag;
      if (self_closing || kind == TokenKind::end_tag) last_end_tag_ = {count - 1, base_ + next};
      start = p;
      p = next;
    }
    position_ = p;
    construct_start_ = start;
    if (count + 2 > kinds.size()) return TokenRead::token;
    if (stops_here()) return count > 0 ? TokenRead::token : TokenRead::end;
    if (p >= n_) {
      if (count > 0) return TokenRead::token;
      return final_ ? TokenRead::end : TokenRead::more;
    }
    // Instructions, comments, CDATA and declarations are rare: read in full.
    const TokenRead read = next_in_window();
    if (read != TokenRead::token) return count > 0 ? TokenRead::token : read;
    kinds[count++] = kind_of(token());
  }
  return TokenRead::token;
}

// Whether a "?>" follows `start`: known in advance for a window, else found by
// searching on, once no more.
bool Tokenizer::pi_close_follows(std::size_t start) {
  if (!windowed_) return pi_close_left_;
  if (last_pi_close_ == unknown_pi_close) return true;
  return last_pi_close_ != std::string_view::npos && last_pi_close_ >= base_ + start;
}

std::size_t Tokenizer::read_markup(std::size_t i) {
  if (has(i + 1, '?')) return read_instruction(i);
  if (has(i + 1, '!')) {
    if (i + 3 < n_ && text_[i + 2] == '-' && text_[i + 3] == '-') return read_comment(i);
    if (i + 8 < n_ && text_.substr(i + 2, 7) == "[CDATA[") return read_cdata(i);
    return read_other_markup(i);
  }
  if (has(i + 1, '/')) return read_end_tag(i);
  return read_start_tag(i);
}

std::size_t Tokenizer::read_text(std::size_t i) {
  const std::size_t end = find_any_of<'<'>(text_, i);
  emit(TokenType::text, text_.substr(i, end - i));
  return end;
}

std::size_t Tokenizer::read_start_tag(std::size_t i) {
  bool self_closing = false;
  std::string_view name;
  const std::size_t next = walk_start_tag<true>(i, self_closing, name);
  emit(TokenType::open_tag, name);
  if (self_closing) emit(TokenType::close_tag, name);
  return next;
}

std::size_t Tokenizer::read_end_tag(std::size_t i) {
  const std::size_t name_end = find_whitespace_or<'/', '>'>(text_, i + 2);
  emit(TokenType::close_tag, text_.substr(i + 2, name_end - i - 2));
  return after_end_tag_name(name_end);
}

std::size_t Tokenizer::after_end_tag_name(std::size_t name_end) {
  if (has(name_end, '>')) return name_end + 1;
  // Whitespace before the ">" belongs to the end tag.
  const std::size_t after_space = skip_whitespace(text_, name_end);
  if (after_space > name_end && has(after_space, '>')) return after_space + 1;
  return name_end;
}

// The body of a comment or CDATA section from `start` to `terminator`. Without
// one, the body stops before the text's last two characters, which the main
// loop reads again.
std::pair<std::string_view, std::size_t> Tokenizer::read_body(std::size_t start,
                                                              std::string_view terminator) {
  const std::size_t close = text_.find(terminator, start);
  if (close != std::string_view::npos) {
    return {text_.substr(start, close - start), close + terminator.size()};
  }
  touched_end_ = true;
  const std::size_t end = std::max(start, start_of_last_two_characters(text_));
  return {text_.substr(start, end - start), end};
}

std::size_t Tokenizer::read_comment(std::size_t i) {
  const auto [body, next] = read_body(i + 4, "-->");
  emit(TokenType::comment, body);
  return next;
}

std::size_t Tokenizer::read_cdata(std::size_t i) {
  const auto [body, next] = read_body(i + 9, "]]>");
  emit(TokenType::cdata_start);
  emit(TokenType::text, body);
  emit(TokenType::cdata_end);
  return next;
}

// "<!" markup: a ">" ends it only outside brackets; a "]" before any "["
// drives the depth negative.
std::size_t Tokenizer::read_other_markup(std::size_t i) {
  std::ptrdiff_t depth = 0;
  std::size_t end = n_;
  Stops<'[', ']', '>'> stops(text_);
  for (std::size_t j = stops.find(i + 2); j < n_; j = stops.find(j + 1)) {
    const char c = text_[j];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (depth == 0) {
      end = j + 1;
      break;
    }
  }
  emit(TokenType::doctype, text_.substr(i, end - i));
  return end;
}

std::size_t Tokenizer::read_instruction(std::size_t i) {
  const std::size_t target_end = find_whitespace_or<'?', '>'>(text_, i + 2);
  const std::string_view target = text_.substr(i + 2, target_end - i - 2);
  const std::size_t start = skip_whitespace(text_, target_end);
  std::size_t content_end;
  std::size_t next;
  // Searching on from each instruction costs at most one pass over the text in
  // all: a search that finds "?>" consumes what it scanned, and once none is
  // left none is searched for again.
  const bool close_follows = pi_close_follows(start);
  const std::size_t close = close_follows ? text_.find("?>", start) : std::string_view::npos;
  if (close != std::string_view::npos) {
    content_end = close;
    next = close + 2;
  } else if (close_follows && !final_) {
    // The "?>" lies beyond the window, if there is one. A full window is kept
    // from the instruction on and read further, or twice as large.
    if (last_pi_close_ == unknown_pi_close && (n_ - i) * 2 > n_) throw PiCloseUnknown();
    touched_end_ = true;
    return n_;
  } else {
    pi_close_left_ = false;
    if (last_pi_close_ == unknown_pi_close) last_pi_close_ = std::string_view::npos;
    // No "?>" follows: the first "?" or ">" ends the instruction.
    content_end = find_any_of<'?', '>'>(text_, start);
    next = content_end;
    if (has(next, '?')) ++next;
    if (has(next, '>')) ++next;
  }
  const std::string_view content = text_.substr(start, content_end - start);
  if (target == "xml") {
    emit(TokenType::xml_decl, content);
  } else {
    emit(TokenType::processing_instruction, target, trim_str(content));
  }
  return next;
}

TokenArray parse_xml(std::string_view text) {
  TokenArray tokens;
  Tokenizer tokenizer(text);
  while (tokenizer.next()) {
    const std::size_t begin = tokens.attributes.size();
    if (tokenizer.token().type == TokenType::open_tag) {
      const auto& attributes = tokenizer.attributes();
      tokens.attributes.insert(tokens.attributes.end(), attributes.begin(), attributes.end());
    }
    tokens.tokens.push_back(to_token(tokenizer.token(), begin, tokens.attributes.size()));
  }
  return tokens;
}

std::string_view trim_str(std::string_view s) {
  while (!s.empty() && is_xml_whitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> get_attr(std::span<const Attribute> attributes,
                                         std::string_view name) {
  for (const Attribute& attribute : attributes) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

}  // namespace pelmot
