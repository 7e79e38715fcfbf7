// Bytes in an encoding other than UTF-8 decoded to UTF-8 text chunk by chunk,
// so that a document is decoded as it is read. Each decoder appends the text
// of the bytes it is given and keeps what a character cut at the end of them
// needs; given the bytes of a document in any number of chunks, it makes the
// text it would make of them given whole.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "decode/encoding.hpp"
#include "text/reader.hpp"

namespace pelmot {

// UTF-16 in one byte order. Unpaired surrogates become U+FFFD; an odd final
// byte is dropped.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool little_endian) : little_endian_(little_endian) {}
  // `last`: no bytes follow. Always true: every byte decodes.
  bool decode(std::string_view bytes, bool last, std::string& text);

 private:
  void take(char32_t unit, std::string& text);

  bool little_endian_;
  std::optional<char32_t> pending_high_;   // a high surrogate that a low one may follow
  std::optional<unsigned char> odd_byte_;  // the first byte of a unit cut at the end
};

// ISO-8859-1: every byte is the character of the same value.
struct Latin1Decoder {
  bool decode(std::string_view bytes, bool last, std::string& text);
};

// An encoding that iconv knows by `name`.
class IconvDecoder {
 public:
  explicit IconvDecoder(const std::string& name) : cd_(iconv_open("UTF-8", name.c_str())) {}
  ~IconvDecoder() {
    if (is_open()) iconv_close(cd_);
  }
  IconvDecoder(const IconvDecoder&) = delete;
  IconvDecoder& operator=(const IconvDecoder&) = delete;

  bool is_open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // False on an invalid sequence, or an incomplete one at the end of the last
  // bytes; the text then stops short.
  bool decode(std::string_view bytes, bool last, std::string& text);

 private:
  bool run(char** in, std::size_t* in_left, std::string& text);

  iconv_t cd_;
  std::string held_;  // bytes from a sequence cut at the end of the last chunk on
};

// Thrown by a decoding reader when the bytes do not convert, or iconv knows no
// such encoding.
struct UndecodableBytes {};

// A reader of the text of the bytes that `bytes` gives, in `encoding`, read
// `chunk` bytes at a time. Holds a chunk of bytes and their text. UTF-8 is
// read as it is.
TextReader decoding_reader(TextReader bytes, const Encoding& encoding, std::size_t chunk);

}  // namespace pelmot
