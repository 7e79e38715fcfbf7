// Formatting a document read from a file, for callers that must not write a
// binary document anywhere.
#pragma once

#include <cstddef>

#include "pelmot/format.hpp"

namespace pelmot {

enum class FileOutcome {
  done,
  cannot_read,  // as FileFormat::cannot_read
  changed,      // as FileFormat::changed
  binary,       // the text holds U+0000; nothing was handed to the sink
};

// The bytes read at a time from a file, and the size of the window that its
// text is read through until a longer construct grows it.
inline constexpr std::size_t file_chunk_size = std::size_t{1} << 18;

// format_file, which with `refuse_binary` first makes sure that the decoded
// text holds no U+0000 (in the pass over the text that chooses its encoding)
// and hands nothing to `sink` when it does.
FileOutcome format_regular_file(int fd, const FormatOptions& options, const ResultSink& sink,
                                bool refuse_binary, std::size_t chunk_size = file_chunk_size);

}  // namespace pelmot
