// Formatting a document read from a file, for callers that must not write a
// binary document, or a UTF-8 one misread for its stray bytes, anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelmot/format.hpp"

namespace pelmot {

enum class FileOutcome {
  done,
  cannot_read,   // as FileFormat::cannot_read
  changed,       // as FileFormat::changed
  binary,        // the text holds U+0000; nothing was handed to the sink
  invalid_utf8,  // UTF-8 with stray bytes; nothing was handed to the sink
};

struct FileResult {
  FileOutcome outcome = FileOutcome::done;
  // With invalid_utf8: the first byte of the first ill-formed UTF-8 sequence,
  // counted from 1 in the file's bytes.
  std::uint64_t invalid_byte = 0;
  // With done: how the result's line breaks are written (never from_input).
  EndOfLine end_of_line = EndOfLine::copied;
};

// The bytes read at a time from a file, and the size of the window that its
// text is read through until a longer construct grows it.
inline constexpr std::size_t file_chunk_size = std::size_t{1} << 18;

// format_file, which with `refuse` first makes sure, in the passes that choose
// the encoding, that the file is neither binary data nor UTF-8 with stray bytes,
// and hands nothing to `sink` when it is. Binary data: the text holds U+0000.
// UTF-8 with stray bytes: the file would be read as ISO-8859-1, it declares no
// encoding but UTF-8, and more than half of its bytes above 0x7F are in
// well-formed UTF-8 sequences.
FileResult format_regular_file(int fd, const FormatOptions& options, const ResultSink& sink,
                               bool refuse, std::size_t chunk_size = file_chunk_size);

}  // namespace pelmot
