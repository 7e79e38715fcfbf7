// Tokens as values: one alternative of XmlToken per construct, the flat token
// array of a whole document, and parse_xml, which makes it.
//
// Tokens do not own text: every std::string_view in a token or attribute points
// into the document text given to parse_xml (or, for the default version "1.0",
// into a string literal). The text must outlive the tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelmot {

struct Attribute {
  std::string_view name;
  std::string_view value;  // quotes removed, references kept as written
};

enum class Standalone : std::uint8_t { absent, no, yes };

// <?xml ...?>, anywhere in the document.
struct XmlDecl {
  std::string_view version;                  // "1.0" when the declaration has none
  std::optional<std::string_view> encoding;  // as written
  Standalone standalone = Standalone::absent;
};

// A start tag, or the first half of an empty-element tag. Its attributes are the
// range [attributes_begin, attributes_end) of TokenArray::attributes.
struct OpenTag {
  std::string_view name;
  std::size_t attributes_begin = 0;
  std::size_t attributes_end = 0;
};

struct CloseTag {
  std::string_view name;
};

struct Text {
  std::string_view content;
};

struct Comment {
  std::string_view body;  // between "<!--" and "-->", untrimmed
};

struct ProcessingInstruction {
  std::string_view target;
  std::string_view content;  // trimmed
};

struct CDataStart {};
struct CDataEnd {};

struct Doctype {
  std::string_view markup;  // from "<!" through ">", as written
};

// A token as a value: what parse_xml returns, and what the rare kinds are
// written from.
using XmlToken = std::variant<XmlDecl, OpenTag, CloseTag, Text, Comment, ProcessingInstruction,
                              CDataStart, CDataEnd, Doctype>;

// The tokens of one document in document order, and the attributes of all its
// start tags in one array.
struct TokenArray {
  std::vector<XmlToken> tokens;
  std::vector<Attribute> attributes;

  std::span<const Attribute> attributes_of(const OpenTag& tag) const {
    return std::span<const Attribute>(attributes)
        .subspan(tag.attributes_begin, tag.attributes_end - tag.attributes_begin);
  }
};

// Cuts a document text into tokens. Accepts every text, validates nothing and
// never fails; malformed markup becomes tokens by fixed rules. Linear time.
// Guarantees: a CDataStart is always followed by one Text and a CDataEnd; no two
// Text tokens are adjacent; a Text outside CDATA is never empty.
[[nodiscard]] TokenArray parse_xml(std::string_view text);
// Tokens of a temporary string would point into freed memory.
TokenArray parse_xml(std::string&&) = delete;

// `s` without leading and trailing TAB, LF, CR and SPACE.
[[nodiscard]] std::string_view trim_str(std::string_view s);
std::string_view trim_str(std::string&&) = delete;

// The value of the first attribute named exactly `name`, if any.
std::optional<std::string_view> get_attr(std::span<const Attribute> attributes,
                                         std::string_view name);

}  // namespace pelmot
