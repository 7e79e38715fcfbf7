#include "decode/legacy_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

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

// Where the declaration that opens the bytes ends: at the first `close`
// ("?>") after "<?xml", or without one at the first of its two bytes, or at
// the end. Read a chunk at a time, so a long document is not held.
std::uint64_t declaration_end(const ByteSource& bytes, std::string_view close) {
  char buffer[4096];
  std::uint64_t offset = xml_open.size();
  std::optional<std::uint64_t> first_byte;
  bool close_begun = false;  // the last chunk ended with close[0]
  for (;;) {
    const std::size_t got = bytes(buffer, sizeof buffer, offset);
    if (got == 0) return first_byte.value_or(offset);
    const std::string_view chunk(buffer, got);
    if (close_begun && chunk.front() == close[1]) return offset - 1;
    if (const std::size_t at = chunk.find(close); at != std::string_view::npos) {
      return offset + at;
    }
    if (!first_byte) {
      if (const std::size_t at = chunk.find_first_of(close); at != std::string_view::npos) {
        first_byte = offset + at;
      }
    }
    close_begun = chunk.back() == close[0];
    offset += got;
  }
}

// The encoding that a declaration names, given from "<?xml" to its end, in ASCII.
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
std::optional<std::string> declared_encoding(const ByteSource& bytes) {
  char first[6];
  const std::string_view first_bytes(first, bytes(first, sizeof first, 0));
  const bool ascii = opens_declaration(first_bytes, xml_open, false);
  if (!ascii && !opens_declaration(first_bytes, ebcdic_xml_open, true)) return std::nullopt;
  std::string declaration(declaration_end(bytes, ascii ? "?>" : "\x6F\x6E"), '\0');
  declaration.resize(bytes(declaration.data(), declaration.size(), 0));
  if (!ascii) {
    for (char& c : declaration) c = ebcdic_to_ascii[static_cast<unsigned char>(c)];
  }
  return encoding_of(declaration);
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

std::optional<std::string> declared_legacy_encoding(const ByteSource& bytes) {
  std::optional<std::string> name = declared_encoding(bytes);
  // An empty name would make iconv use the locale's encoding.
  if (!name || name->empty() || name->find('\0') != std::string_view::npos ||
      is_unicode_family(*name)) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> decode_declared_encoding(std::string_view bytes) {
  const std::optional<std::string> name = declared_legacy_encoding(bytes_in_memory(bytes));
  if (!name) return std::nullopt;
  return decode_legacy(bytes, *name);
}

std::optional<std::string> decode_legacy(std::string_view bytes, const std::string& name) {
  IconvDecoder decoder{name};
  std::string text;
  if (!decoder.is_open() || !decoder.decode(bytes, true, text) || !keeps_declaration(text) ||
      !is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

bool keeps_declaration(std::string_view text) { return text.starts_with(xml_open); }

}  // namespace pelmot
