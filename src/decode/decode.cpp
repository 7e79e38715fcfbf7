// Input bytes to well-formed UTF-8 text.
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "decode/code_points.hpp"
#include "decode/encoding.hpp"
#include "decode/legacy_encoding.hpp"
#include "decode/transcode.hpp"
#include "pelmot/text.hpp"

namespace pelmot {
namespace {

// Goes through unsigned char because plain char may be signed: 0xFF would then read as -1 and not
// equal the 0xFF it is compared with.
unsigned char byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

bool starts_with_bytes(std::string_view bytes, unsigned char b0, unsigned char b1) {
  return bytes.size() >= 2 && byte_at(bytes, 0) == b0 && byte_at(bytes, 1) == b1;
}

// ISO-8859-1: every byte is the character of the same value.
std::string decode_latin1(std::string_view bytes) {
  std::string text;
  Latin1Decoder().decode(bytes, true, text);
  return text;
}

}  // namespace

InputStart read_input_start(std::string_view first_bytes) {
  const std::size_t n = first_bytes.size();
  if (starts_with_bytes(first_bytes, 0xFF, 0xFE)) return {true, true, 2};
  if (starts_with_bytes(first_bytes, 0xFE, 0xFF)) return {true, false, 2};
  // The byte-order marks are tried first. Here the "<" is itself text, so text_start stays 0: 3C
  // 00 is a little-endian "<", 00 3C a big-endian one.
  if (n >= 4 && starts_with_bytes(first_bytes, 0x3C, 0x00)) return {true, true, 0};
  if (n >= 4 && starts_with_bytes(first_bytes, 0x00, 0x3C)) return {true, false, 0};
  const bool utf8_bom =
      n >= 3 && starts_with_bytes(first_bytes, 0xEF, 0xBB) && byte_at(first_bytes, 2) == 0xBF;
  return {false, false, utf8_bom ? std::size_t{3} : 0};
}

// The lead byte carries the length and the top bits, each later byte six more bits. U+20AC takes
// three bytes: 0xE0 + 2, 0x80 + 2 and 0x80 + 0x2C, so E2 82 AC. A surrogate would be encoded like
// any other value; Utf16Decoder::take sorts them out before it calls.
void push_utf8(std::string& buffer, char32_t code_point) {
  auto add = [&](std::uint32_t byte) { buffer.push_back(static_cast<char>(byte)); };
  const std::uint32_t c = code_point;
  if (c < 0x80) {
    add(c);
  } else if (c < 0x800) {
    add(0xC0 + (c >> 6));
    add(0x80 + (c & 0x3F));
  } else if (c < 0x10000) {
    add(0xE0 + (c >> 12));
    add(0x80 + ((c >> 6) & 0x3F));
    add(0x80 + (c & 0x3F));
  } else {
    add(0xF0 + (c >> 18));
    add(0x80 + ((c >> 12) & 0x3F));
    add(0x80 + ((c >> 6) & 0x3F));
    add(0x80 + (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string decode_utf16(std::string_view bytes, std::size_t start, bool little_endian) {
  std::string text;
  // substr throws when start lies past the end, so such a start gives empty text instead.
  const std::string_view units = start < bytes.size() ? bytes.substr(start) : std::string_view();
  Utf16Decoder(little_endian).decode(units, true, text);
  return text;
}

ByteSource bytes_in_memory(std::string_view bytes) {
  return [bytes](char* buffer, std::size_t size, std::uint64_t offset) -> std::size_t {
    // Checked before the subtraction below, which would wrap around for an offset past the end.
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
  };
}

TextEncoding choose_encoding(const ByteSource& bytes, const TextProbe& probe) {
  char first[4];
  // The view covers just the bytes the source delivered, so an input shorter than four does not
  // expose unset parts of the buffer.
  const InputStart start = read_input_start(std::string_view(first, bytes(first, 4, 0)));
  TextEncoding choice;
  choice.text_start = start.text_start;
  if (start.utf16) {
    choice.encoding = Encoding{Encoding::Kind::utf16, start.little_endian, {}};
    return choice;
  }
  // The candidate is still UTF-8, the default kind, with a byte-order mark already skipped.
  if (probe(choice)) return choice;
  if (start.text_start == 0) {
    if (std::optional<std::string> name = declared_legacy_encoding(bytes)) {
      choice.encoding = Encoding{Encoding::Kind::iconv, false, std::move(*name)};
      if (probe(choice)) return choice;
      choice.declared_other = true;
    }
  }
  // Takes back the skipped mark: bytes that open with a UTF-8 mark but fail the probe keep its
  // three bytes as ISO-8859-1 characters.
  choice.text_start = 0;
  choice.encoding = Encoding{Encoding::Kind::latin1, false, {}};
  return choice;
}

DecodedText decode_text(std::string bytes) {
  const std::string_view view = bytes;
  std::string declared;
  // Converting is the test for a declared encoding, so the probe keeps the text it gets; the iconv
  // case below takes it without a second conversion.
  const auto probe = [&](const TextEncoding& candidate) {
    if (candidate.encoding.kind == Encoding::Kind::utf8) {
      return is_valid_utf8(view.substr(candidate.text_start));
    }
    std::optional<std::string> text = decode_legacy(view, candidate.encoding.name);
    if (text) declared = std::move(*text);
    return text.has_value();
  };
  DecodedText decoded{{}, choose_encoding(bytes_in_memory(view), probe)};
  const TextEncoding& choice = decoded.encoding;
  switch (choice.encoding.kind) {
    case Encoding::Kind::utf8:
      // From here on view must not be read: it points into bytes, which is edited in place and
      // then moved away.
      bytes.erase(0, choice.text_start);
      decoded.text = std::move(bytes);
      break;
    case Encoding::Kind::utf16:
      decoded.text = decode_utf16(view, choice.text_start, choice.encoding.little_endian);
      break;
    case Encoding::Kind::iconv:
      decoded.text = std::move(declared);
      break;
    case Encoding::Kind::latin1:
      decoded.text = decode_latin1(view);
      break;
  }
  return decoded;
}

std::string decode_input(std::string bytes) { return decode_text(std::move(bytes)).text; }

}  // namespace pelmot
