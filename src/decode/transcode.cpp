/*
 * Turns a reader of bytes into a reader of UTF-8 text, one chunk at a time. A call first serves
 * text left from the last chunk and, once that is used up, reads more bytes and passes them to the
 * decoder picked for the encoding. The UTF-16 and iconv decoders carry a character cut by a chunk
 * boundary over to the next call, so chunks must reach them in input order, with a final call that
 * has last set to settle what remains.
 */
#include "decode/transcode.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>

#include "decode/code_points.hpp"
#include "pelmot/text.hpp"

namespace pelmot {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The most bytes that iconv may need to see past a position to tell whether
// the sequence there is invalid or only cut short. An error no further than
// this from the end of a chunk is tried again with the next chunk behind it.
constexpr std::size_t iconv_lookahead = 64;

using ChunkDecoder = std::variant<Utf16Decoder, Latin1Decoder, IconvDecoder>;

ChunkDecoder make_decoder(const Encoding& encoding) {
  switch (encoding.kind) {
    case Encoding::Kind::utf16:
      return ChunkDecoder(std::in_place_type<Utf16Decoder>, encoding.little_endian);
    case Encoding::Kind::iconv:
      return ChunkDecoder(std::in_place_type<IconvDecoder>, encoding.name);
    case Encoding::Kind::latin1:
    case Encoding::Kind::utf8:
      break;
  }
  return ChunkDecoder(std::in_place_type<Latin1Decoder>);
}

struct Decoding {
  Decoding(TextReader reader, const Encoding& encoding, std::size_t size)
      : bytes(std::move(reader)),
        decoder(make_decoder(encoding)),
        chunk(std::make_unique_for_overwrite<char[]>(size)),
        chunk_size(size) {}

  TextReader bytes;
  ChunkDecoder decoder;
  std::unique_ptr<char[]> chunk;
  std::size_t chunk_size;
  std::string text;       // of the last chunk
  std::size_t taken = 0;  // of `text`, by the reader's callers
  bool at_end = false;    // the last chunk has been decoded
};

// Decodes the next chunk into `text`; false at the end.
bool decode_chunk(Decoding& d) {
  if (d.at_end) return false;
  d.text.clear();
  d.taken = 0;
  const std::size_t got = d.bytes(d.chunk.get(), d.chunk_size);
  // Only a read of zero bytes marks the end, so the decoder gets one more call, with no bytes and
  // last set, to settle what it still holds.
  d.at_end = got == 0;
  const std::string_view bytes(d.chunk.get(), got);
  const auto decode = [&](auto& decoder) { return decoder.decode(bytes, d.at_end, d.text); };
  if (!std::visit(decode, d.decoder)) throw UndecodableBytes();
  return true;
}

}  // namespace

void Utf16Decoder::take(char32_t unit, std::string& text) {
  if (unit < 0x80 && !pending_high_) {
    text.push_back(static_cast<char>(unit));
    return;
  }
  const bool is_high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool is_low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (pending_high_ && is_low) {
    // Each half gives ten bits: D83D DE00 becomes 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    push_utf8(text, 0x10000 + (*pending_high_ - 0xD800) * 0x400 + (unit - 0xDC00));
    pending_high_.reset();
    return;
  }
  // The waiting high surrogate has no partner and becomes U+FFFD. The present unit is then judged
  // by itself, so of two highs in a row the second goes on waiting.
  if (pending_high_) {
    text += replacement_character;
    pending_high_.reset();
  }
  if (is_high) {
    pending_high_ = unit;
  } else if (is_low) {
    text += replacement_character;
  } else {
    push_utf8(text, unit);
  }
}

bool Utf16Decoder::decode(std::string_view bytes, bool last, std::string& text) {
  text.reserve(text.size() + (bytes.size() + 1) / 2 * 3);
  const auto unit = [&](unsigned char first, unsigned char second) -> char32_t {
    return little_endian_ ? first + 256u * second : 256u * first + second;
  };
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  // The chunk before ended inside a unit: its byte is joined with this chunk's first, and pairs
  // are then read from index 1.
  if (odd_byte_ && !bytes.empty()) {
    take(unit(*odd_byte_, byte(0)), text);
    odd_byte_.reset();
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) take(unit(byte(i), byte(i + 1)), text);
  if (i < bytes.size()) odd_byte_ = byte(i);
  if (last) {
    if (pending_high_) text += replacement_character;
    pending_high_.reset();
    odd_byte_.reset();
  }
  return true;
}

bool Latin1Decoder::decode(std::string_view bytes, bool /*last*/, std::string& text) {
  text.reserve(text.size() + bytes.size() + bytes.size() / 4);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t ascii = i;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    text.append(bytes.substr(ascii, i - ascii));
    for (; i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80; ++i) {
      push_utf8(text, static_cast<unsigned char>(bytes[i]));
    }
  }
  return true;
}

bool IconvDecoder::decode(std::string_view bytes, bool last, std::string& text) {
  if (!held_.empty()) {
    held_.append(bytes);
    bytes = held_;
  }
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  if (!run(&in, &in_left, text)) {
    // iconv leaves in at the sequence it stopped at. With last set no more bytes can complete it,
    // and with 64 or more bytes left it counts as invalid.
    if (last || in_left == 0 || in_left >= iconv_lookahead) return false;
    // in may point into held_ itself, so the rest is copied to a new string before held_ is
    // replaced. What came before it is already in text and is not converted twice.
    held_ = std::string(in, in_left);
    return true;
  }
  held_.clear();
  // The call without input returns a stateful decoder to its initial state.
  return !last || run(nullptr, nullptr, text);
}

// Calls iconv until it accepts all of the input, growing `text` when it is full.
bool IconvDecoder::run(char** in, std::size_t* in_left, std::string& text) {
  std::size_t used = text.size();
  text.resize(used + (in_left == nullptr ? 0 : *in_left) + 16);
  while (true) {
    // Worked out anew each round, since resize may move the buffer. iconv has advanced in, so it
    // goes on where the output ran full.
    char* next = text.data() + used;
    std::size_t out_left = text.size() - used;
    const std::size_t result = iconv(cd_, in, in_left, &next, &out_left);
    used = static_cast<std::size_t>(next - text.data());
    if (result != static_cast<std::size_t>(-1) || errno != E2BIG) {
      text.resize(used);
      return result != static_cast<std::size_t>(-1);
    }
    text.resize(text.size() * 2);
  }
}

TextReader decoding_reader(TextReader bytes, const Encoding& encoding, std::size_t chunk) {
  if (encoding.kind == Encoding::Kind::utf8) return bytes;
  auto decoding = std::make_shared<Decoding>(std::move(bytes), encoding, chunk);
  if (const auto* iconv = std::get_if<IconvDecoder>(&decoding->decoder);
      iconv && !iconv->is_open()) {
    throw UndecodableBytes();
  }
  // The state is shared, so copies of the returned reader continue from one common position.
  return [decoding](char* into, std::size_t size) -> std::size_t {
    Decoding& d = *decoding;
    // A chunk may decode to no text, such as a single byte of UTF-16, and returning 0 would then
    // signal the end too early.
    while (d.taken == d.text.size()) {
      if (!decode_chunk(d)) return 0;
    }
    const std::size_t n = std::min(size, d.text.size() - d.taken);
    std::memcpy(into, d.text.data() + d.taken, n);
    d.taken += n;
    return n;
  };
}

}  // namespace pelmot
