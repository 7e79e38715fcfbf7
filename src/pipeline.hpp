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

class TokenWriter;

// Writes the tokens from the layout `state` on; the caller begins and ends
// the document. With `stop`, stops after the first end tag that begins at
// or after that offset in the text read, and returns where that tag ends;
// npos once the tokens are all written.
std::size_t write_tokens(TokenSource& tokens, LayoutState& state, TokenWriter& writer,
                         std::size_t stop = std::string_view::npos);

// Whether the token read last is an end tag (of an empty-element tag too)
// that begins at or after `offset` in the text read: where a chunk stops.
inline bool ends_chunk(const TokenSource& tokens, std::size_t offset) {
  return tokens.current().type == TokenType::close_tag && tokens.current_start() >= offset;
}

// How a text of `text_size` bytes is cut to be written on the plan's
// threads: not at all (Chunking::bytes 0) for one thread or a small text.
Chunking chunking_for(const FormatPlan& plan, std::uint64_t text_size);

// A reader of the text from offset `begin` to `end` (npos: to its end).
using OpenRange = std::function<TextReader(std::uint64_t begin, std::uint64_t end)>;

// Whether the text's first line break outside tags is CR LF; reads only as
// many tokens as it takes.
bool first_line_break_is_crlf(TokenSource& tokens);

// Formats a text held whole under a settled plan: returns the result, or
// hands it to `sink` when one is given (and returns nothing).
std::string format_whole(std::string_view text, const FormatPlan& plan, const ResultSink* sink);

// Formats the text that each reader made by `open` gives from its start, as
// format_whole would format it; the text is decoded already, so a byte-order
// mark it starts with is a character. With `open_range` (it may be empty),
// the text of `text_size` bytes is written in chunks on the plan's threads
// when chunking_for cuts it. `last_pi_close`: the offset of the text's last "?>", or npos. The
// plan is settled here: `byte_order_mark`, the decoding dropped one. With
// `structure`, the structure pass's result for the text when it has been made
// already (with the cuts of chunking_for), its own pass is left out. Memory:
// the window, grown only to hold a construct longer than it, two bits per
// start tag, and with threads, a window and two chunks' results per thread.
// Returns how the result's line breaks are written (never from_input).
EndOfLine format_windowed(const std::function<TextReader()>& open, const OpenRange& open_range,
                          std::uint64_t text_size, std::size_t last_pi_close, Window& window,
                          FormatPlan plan, bool byte_order_mark, const ResultSink& sink,
                          const StructureScan* structure);

}  // namespace pelmot
