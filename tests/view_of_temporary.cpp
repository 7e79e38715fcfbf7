// A call that would return a view into a temporary string does not compile.
// Built with TEMPORARY=0 every argument is a named string and the file
// compiles; with TEMPORARY=n the n-th call takes a temporary instead and the
// build must fail (tests/CMakeLists.txt).
#include <cstddef>
#include <string>
#include <string_view>

#include "console.hpp"
#include "pelmot/pelmot.hpp"
#include "tokenize/tokens.hpp"

std::size_t view_sizes(const std::string& bytes, const pelmot::FormatOptions& options) {
  const std::string text = pelmot::decode_input(bytes);
  const std::string result = pelmot::format(text, options);
#if TEMPORARY == 1
  const pelmot::TokenArray tokens = pelmot::parse_xml(pelmot::decode_input(bytes));
#else
  const pelmot::TokenArray tokens = pelmot::parse_xml(text);
#endif
#if TEMPORARY == 2
  const std::string_view trimmed = pelmot::trim_str(pelmot::decode_input(bytes));
#else
  const std::string_view trimmed = pelmot::trim_str(text);
#endif
#if TEMPORARY == 3
  const std::string_view output = pelmot::encode_utf8(pelmot::format(text, options));
#else
  const std::string_view output = pelmot::encode_utf8(result);
#endif
  return tokens.tokens.size() + trimmed.size() + output.size();
}
