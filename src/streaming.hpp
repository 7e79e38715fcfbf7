// Formatting a text that is read, not held: through a window that slides along
// it, once for the structure pass and once to write.
#pragma once

#include <cstddef>
#include <functional>

#include "layout/layout.hpp"
#include "pelmot/format.hpp"
#include "tokenize/token_source.hpp"

namespace pelmot {

// Formats the text that each reader made by `open` gives from its start, as
// format_to would format it whole; the text is decoded already, so a
// byte-order mark it starts with is a character. `last_pi_close`: the offset of the text's
// last "?>", or npos. Memory: the window, grown only to hold a construct
// longer than it, and two bits per start tag.
void format_windowed(const std::function<TextReader()>& open, std::size_t last_pi_close,
                     std::size_t window_size, const FormatOptions& options, const ResultSink& sink);

// As above, through `window`; with `structure`, the structure pass's result
// for the text when it has been made already, its own pass is left out.
// `byte_order_mark`: the decoding dropped one. Returns how the result's line
// breaks are written (never from_input).
EndOfLine format_windowed(const std::function<TextReader()>& open, std::size_t last_pi_close,
                          Window& window, const FormatOptions& options, const ResultSink& sink,
                          const StructureScan* structure, bool byte_order_mark);

}  // namespace pelmot
