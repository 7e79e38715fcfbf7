// Formatting a document read from a file, for callers that must not write a
// binary document anywhere.
#pragma once

#include "pelmot/format.hpp"

namespace pelmot {

enum class FileOutcome {
  done,
  cannot_read,  // as FileFormat::cannot_read
  changed,      // as FileFormat::changed
  binary,       // the text holds U+0000; nothing was handed to the sink
};

// format_file, which with `refuse_binary` first makes sure that the decoded
// text holds no U+0000 (in the pass over a UTF-8 file that validates it, or in
// the text decoded whole) and hands nothing to `sink` when it does.
FileOutcome format_regular_file(int fd, const FormatOptions& options, const ResultSink& sink,
                                bool refuse_binary);

}  // namespace pelmot
