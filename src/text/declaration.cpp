/*
 * Walks a declaration's content once, left to right, splitting it into name and value pairs and
 * keeping the three known names. Malformed input is tolerated, not reported. The fields are views
 * into the content, so its bytes must outlive them.
 */
#include "text/declaration.hpp"

#include "text/scan.hpp"
#include "text/xml_chars.hpp"

namespace pelmot {

DeclarationFields read_declaration_fields(std::string_view content) {
  DeclarationFields fields;
  std::size_t k = 0;
  const std::size_t m = content.size();
  while (true) {
    k = skip_whitespace(content, k);
    if (k >= m) break;
    const std::size_t name_start = k;
    k = find_whitespace_or<'='>(content, k);
    const std::string_view name = content.substr(name_start, k - name_start);
    k = skip_whitespace(content, k);
    // The loop still advances: a stray "=" gives an empty name and is consumed below.
    if (k >= m || content[k] != '=') continue;  // a bare name is dropped
    k = skip_whitespace(content, k + 1);
    std::string_view value;
    if (k < m && (content[k] == '"' || content[k] == '\'')) {
      const std::size_t close = content.find(content[k], k + 1);
      // An unclosed quote takes everything left. For version="1.0", k is 8 and close 12, so the
      // value is the 3 bytes from 9.
      const std::size_t end = close == std::string_view::npos ? m : close;
      value = content.substr(k + 1, end - k - 1);
      k = close == std::string_view::npos ? m : close + 1;
    } else {
      const std::size_t start = k;
      while (k < m && !is_xml_whitespace(content[k])) ++k;
      value = content.substr(start, k - start);
    }
    std::optional<std::string_view>* field = name == "version"      ? &fields.version
                                             : name == "encoding"   ? &fields.encoding
                                             : name == "standalone" ? &fields.standalone
                                                                    : nullptr;
    // An empty value also counts as set.
    if (field != nullptr && !*field) *field = value;
  }
  return fields;
}

}  // namespace pelmot
