// decode_lossy against a reference built on is_valid_utf8: a well-formed
// sequence is copied, every maximal ill-formed subpart becomes one U+FFFD.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "console.hpp"
#include "pelmot/text.hpp"

namespace pelmot::fuzz {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80   ? 1
         : lead < 0xC0 ? 0
         : lead < 0xE0 ? 2
         : lead < 0xF0 ? 3
         : lead < 0xF8 ? 4
                       : 0;
}

// True when `prefix` begins some well-formed sequence of `length` bytes. Only a
// second byte is ever range-restricted, so completing with 0x80 bytes is enough.
bool begins_sequence(std::string_view prefix, std::size_t length) {
  std::string padded(prefix);
  padded.resize(length, '\x80');
  return is_valid_utf8(padded);
}

std::string reference_lossy(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[i]));
    if (length != 0 && i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    std::size_t subpart = 1;
    if (length > 1) {
      const std::size_t available = std::min(length - 1, bytes.size() - i);
      for (std::size_t k = available; k >= 1; --k) {
        if (begins_sequence(bytes.substr(i, k), length)) {
          subpart = k;
          break;
        }
      }
    }
    out.append(replacement);
    i += subpart;
  }
  return out;
}

}  // namespace
}  // namespace pelmot::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmot;
  using namespace pelmot::fuzz;
  const ExactCopy bytes(as_view(data, size));
  const std::string text = decode_lossy(bytes.view());
  PELMOT_FUZZ_CHECK(is_valid_utf8(text));
  if (is_valid_utf8(bytes.view())) PELMOT_FUZZ_CHECK(text == bytes.view());
  PELMOT_FUZZ_CHECK(text == reference_lossy(bytes.view()));
  return 0;
}
