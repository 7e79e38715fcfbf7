// Character classes shared by the library's stages.
#pragma once

#include <string_view>

#include "pelmot/tokens.hpp"

namespace pelmot {

// The whitespace of XML: TAB, LF, CR and SPACE, and nothing else.
inline bool is_xml_whitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The fields of an XML declaration from its content (what follows "<?xml" up
// to its end); the first pseudo-attribute of each name counts.
XmlDecl read_declaration(std::string_view content);

}  // namespace pelmot
