// A large text on several threads: the structure pass over pieces of it at
// once, then the text written in chunks, each into its own buffer, the
// buffers handed over in order. The result is the one written in one go.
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

// One reading of a piece of the text for the structure pass.
struct PieceRead {
  std::size_t piece = 0;    // its number
  std::uint64_t begin = 0;  // the offset the reading begins at
  std::uint64_t share = 0;  // where its share of the text begins: [share, share_end)
  std::uint64_t share_end = 0;
  bool first = true;  // from its share's start, the first reading of that share
};

// Reads the tokens of the text from `read.begin` to its end through
// `window`, and hands them to `use`.
using PieceReader = std::function<void(const PieceRead& read, Window& window,
                                       const std::function<void(TokenSource&)>& use)>;

// Runs task(j) for each j below `count`, each on a thread of its own and
// task(0) on this one; a task whose thread cannot start runs here after. Once
// all are done, the first failure (by j) is thrown again.
void each_on_a_thread(std::size_t count, const std::function<void(std::size_t)>& task);

// How many pieces scan_in_pieces cuts a text into: one per thread, at most
// one per chunk.
std::size_t piece_count(std::uint64_t text_size, const Chunking& chunking, unsigned threads);

// Where share j of a text of `text_size` bytes cut into `pieces` equal
// shares begins: the text's size for j == pieces.
inline std::uint64_t share_start(std::uint64_t text_size, std::size_t pieces, std::size_t j) {
  return j == pieces ? text_size : text_size / pieces * j;
}

// The structure pass with the cuts of `chunking` over a text of `text_size`
// bytes, in as many pieces as `threads`, at most one per chunk, each scanned
// on a thread of its own from the first "<" in its share of the text. A
// piece whose first construct is not where the piece before ends is scanned
// again, from there, once that one is done.
StructureScan scan_in_pieces(const PieceReader& read, std::uint64_t text_size,
                             const Chunking& chunking, unsigned threads, std::size_t window_bytes);
StructureScan scan_in_pieces(const ChunkReader& read, std::uint64_t text_size,
                             const Chunking& chunking, unsigned threads, std::size_t window_bytes);

// Writes the text of `text_size` bytes in chunks under a settled plan, on up
// to plan.threads threads; each thread reads through a window of
// `window_bytes`. The pieces go to `emit` in order.
//
// With the structure pass, the text is cut at `structure.chunk_starts`, and
// each chunk is written from the layout its start holds by the structure
// pass, outside any preserved region unless the chunks before tell
// otherwise. A plan without line breaks needs no structure pass (`structure`
// is then empty): the text is cut into chunks of about plan.chunk_bytes
// right after end tags, each chunk finding its own start. Either way, a chunk
// whose start turns out otherwise is written again, once the chunk before it
// is done. At most 2 * threads chunks are held at once. Returns how many
// chunks were written again.
std::size_t write_in_chunks(const StructureScan& structure, std::uint64_t text_size,
                            const FormatPlan& plan, const ChunkReader& read,
                            std::size_t window_bytes,
                            const std::function<void(std::string_view)>& emit);

}  // namespace pelmot
