// The pseudo-attributes of an XML declaration, read the same way where the
// input is decoded (for its encoding) and where it is tokenized.
#pragma once

#include <optional>
#include <string_view>

namespace pelmot {

// As written; the first of each name counts, other names are skipped.
struct DeclarationFields {
  std::optional<std::string_view> version;
  std::optional<std::string_view> encoding;
  std::optional<std::string_view> standalone;
};

// Reads the fields from a declaration's content: what follows "<?xml" up to
// its end. A value is quoted, or runs to the next whitespace.
DeclarationFields read_declaration_fields(std::string_view content);

}  // namespace pelmot
