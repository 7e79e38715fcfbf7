// How a document's bytes become its text: the encoding, chosen in one place
// for a document held in memory and for one read from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelmot {

struct InputStart {
  bool utf16 = false;          // else UTF-8 when the rest is well-formed
  bool little_endian = false;  // for UTF-16
  std::size_t text_start = 0;  // after a byte-order mark
};

// From the input's first bytes (all of it when shorter): a UTF-16 byte-order
// mark of either order, UTF-16 without one when the first character is "<" and
// the input has 4 bytes or more, a UTF-8 byte-order mark, else UTF-8 from the
// first byte.
InputStart read_input_start(std::string_view first_bytes);

// What the bytes of a document are read as.
struct Encoding {
  enum class Kind { utf8, utf16, latin1, iconv } kind = Kind::utf8;
  bool little_endian = false;  // for UTF-16
  std::string name;            // for iconv
};

struct TextEncoding {
  Encoding encoding;
  std::uint64_t text_start = 0;  // after a byte-order mark, which is dropped
  // ISO-8859-1 although the declaration names another encoding, which did not
  // convert the bytes.
  bool declared_other = false;
};

// Up to `size` bytes of an input from `offset` on, fewer only at its end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size, std::uint64_t offset)>;

// The bytes of an input held in memory, which must outlive the source.
ByteSource bytes_in_memory(std::string_view bytes);

// Whether all the bytes read as the candidate convert to well-formed UTF-8,
// and, for a declared encoding, the text keeps its declaration: it opens with
// "<?xml". Asked for UTF-8 and for a declared encoding only.
using TextProbe = std::function<bool(const TextEncoding& candidate)>;

// The one rule: UTF-16 by the first bytes; else UTF-8 when the probe takes it;
// else, with no UTF-8 byte-order mark, the encoding the declaration names
// when the probe takes it; else ISO-8859-1 from the first byte.
TextEncoding choose_encoding(const ByteSource& bytes, const TextProbe& probe);

// A document's text, and how its bytes became it.
struct DecodedText {
  std::string text;
  TextEncoding encoding;
};

// decode_input, telling the encoding it chose.
DecodedText decode_text(std::string bytes);

}  // namespace pelmot
