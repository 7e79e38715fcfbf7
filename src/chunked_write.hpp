// A text written in chunks on several threads, each into its own buffer, the
// buffers handed over in order: the result is the one written in one go.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "layout/layout.hpp"
#include "layout/plan.hpp"
#include "tokenize/token_source.hpp"

namespace pelmot {

// Reads the tokens of the text from offset `begin` to `end` (npos: to its
// end) through `window`, and hands them to `use`.
using ChunkReader = std::function<void(std::uint64_t begin, std::uint64_t end, Window& window,
                                       const std::function<void(TokenSource&)>& use)>;

// Writes the text cut at `structure.chunk_starts` under a settled plan, on up
// to plan.threads threads; each thread reads through a window of
// `window_bytes`. The pieces go to `emit` in order.
//
// Each chunk is written from the layout its start holds by the structure
// pass, outside any preserved region unless the chunks before tell otherwise;
// one whose start turns out otherwise is written again, once the chunk before
// it is done. At most 2 * threads chunks are held at once. Returns how many
// chunks were written again.
std::size_t write_in_chunks(const StructureScan& structure, const FormatPlan& plan,
                            const ChunkReader& read, std::size_t window_bytes,
                            const std::function<void(std::string_view)>& emit);

}  // namespace pelmot
