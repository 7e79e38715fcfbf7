#include "decode/legacy_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "decode/transcode.hpp"
#include "pelmot/text.hpp"
#include "text/declaration.hpp"
#include "text/xml_chars.hpp"

namespace pelmot {
namespace {

constexpr std::string_view xml_open = "<?xml";
constexpr std::string_view ebcdic_xml_open = "\x4C\x6F\xA7\x94\x93";

// EBCDIC bytes in ASCII: the letters, digits and punctuation that the EBCDIC code
// pages place alike, and the whitespace (HT, CR, NEL, LF) as XML whitespace.
// Every other byte becomes NUL, which no encoding name may hold.
constexpr std::array<char, 256> ebcdic_to_ascii = [] {
  std::array<char, 256> table{};
  const auto place = [&](std::string_view ascii, unsigned char first_ebcdic) {
    for (char c : ascii) table[first_ebcdic++] = c;
  };
  place("\t", 0x05);
  place("\r", 0x0D);
  place("\n", 0x15);
  place("\n", 0x25);
  place(" ", 0x40);
  place(".<(+", 0x4B);
  place("&", 0x50);
  place("*);", 0x5C);
  place("-/", 0x60);
  place(",%_>?", 0x6B);
  place(":", 0x7A);
  place("'=\"", 0x7D);
  place("abcdefghi", 0x81);
  place("jklmnopqr", 0x91);
  place("stuvwxyz", 0xA2);
  place("ABCDEFGHI", 0xC1);
  place("JKLMNOPQR", 0xD1);
  place("STUVWXYZ", 0xE2);
  place("0123456789", 0xF0);
  return table;
}();

// Where the declaration that opens `bytes` ends: at the first `close` ("?>")
// after "<?xml", or without one at the first of its two characters, or at the end.
std::size_t declaration_end(std::string_view bytes, std::string_view close) {
  std::size_t end = bytes.find(close, xml_open.size());
  if (end == std::string_view::npos) end = bytes.find_first_of(close, xml_open.size());
  return std::min(end, bytes.size());
}

// The encoding that an ASCII declaration names, given from "<?xml" to its end.
std::optional<std::string> encoding_of(std::string_view declaration) {
  const std::optional<std::string_view> name =
      read_declaration_fields(declaration.substr(xml_open.size())).encoding;
  if (!name) return std::nullopt;
  return std::string(*name);
}

bool opens_declaration(std::string_view bytes, std::string_view open, bool ebcdic) {
  if (bytes.size() <= open.size() || !bytes.starts_with(open)) return false;
  const unsigned char next = static_cast<unsigned char>(bytes[open.size()]);
  return is_xml_whitespace(static_cast<char>(ebcdic ? ebcdic_to_ascii[next] : next));
}

// The encoding named by the declaration that opens the bytes, in ASCII or EBCDIC.
std::optional<std::string> declared_encoding(std::string_view bytes) {
  if (opens_declaration(bytes, xml_open, false)) {
    return encoding_of(bytes.substr(0, declaration_end(bytes, "?>")));
  }
  if (opens_declaration(bytes, ebcdic_xml_open, true)) {
    const std::string_view declaration = bytes.substr(0, declaration_end(bytes, "\x6F\x6E"));
    std::string ascii(declaration.size(), '\0');
    for (std::size_t i = 0; i < declaration.size(); ++i) {
      ascii[i] = ebcdic_to_ascii[static_cast<unsigned char>(declaration[i])];
    }
    return encoding_of(ascii);
  }
  return std::nullopt;
}

// UTF-8, UTF-16, UTF-32, UCS-2, UCS-4 and their variants (UTF-16LE, ucs_4, ...).
bool is_unicode_family(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c != '-' && c != '_') key += ascii_lower(c);
  }
  constexpr std::array<std::string_view, 5> families = {"utf8", "utf16", "utf32", "ucs2", "ucs4"};
  for (std::string_view family : families) {
    if (key.starts_with(family)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> declaration_close(std::string_view first_bytes) {
  if (opens_declaration(first_bytes, xml_open, false)) return "?>";
  if (opens_declaration(first_bytes, ebcdic_xml_open, true)) return "\x6F\x6E";
  return std::nullopt;
}

std::optional<std::string> legacy_encoding_name(std::string_view bytes) {
  std::optional<std::string> name = declared_encoding(bytes);
  // An empty name would make iconv use the locale's encoding.
  if (!name || name->empty() || name->find('\0') != std::string_view::npos ||
      is_unicode_family(*name)) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> decode_declared_encoding(std::string_view bytes) {
  const std::optional<std::string> name = legacy_encoding_name(bytes);
  if (!name) return std::nullopt;
  IconvDecoder decoder{*name};
  std::string text;
  if (!decoder.is_open() || !decoder.decode(bytes, true, text) || !text.starts_with(xml_open) ||
      !is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace pelmot
