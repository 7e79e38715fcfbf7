// The pipeline under a plan: a text's tokens laid out and written, with the
// structure pass first when the plan needs it. The text is held whole, or
// read through a window that slides along it, once for the structure pass
// and once to write.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "layout/layout.hpp"
#include "layout/plan.hpp"
#include "pelmot/format.hpp"
#include "tokenize/token_source.hpp"

namespace pelmot {

// Whether the text's first line break outside tags is CR LF; reads only as
// many tokens as it takes.
bool first_line_break_is_crlf(TokenSource& tokens);

// Formats a text held whole under a settled plan: returns the result, or
// hands it to `sink` when one is given (and returns nothing).
std::string format_whole(std::string_view text, const FormatPlan& plan, const ResultSink* sink);

// Formats the text that each reader made by `open` gives from its start, as
// format_whole would format it; the text is decoded already, so a byte-order
// mark it starts with is a character. `last_pi_close`: the offset of the
// text's last "?>", or npos. The plan is settled here: `byte_order_mark`, the
// decoding dropped one. With `structure`, the structure pass's result for the
// text when it has been made already, its own pass is left out. Memory: the
// window, grown only to hold a construct longer than it, and two bits per
// start tag. Returns how the result's line breaks are written (never from_input).
EndOfLine format_windowed(const std::function<TextReader()>& open, std::size_t last_pi_close,
                          Window& window, FormatPlan plan, bool byte_order_mark,
                          const ResultSink& sink, const StructureScan* structure);

}  // namespace pelmot
