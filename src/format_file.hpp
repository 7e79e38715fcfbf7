// Formatting a document read from a file, through a window of a chosen size.
#pragma once

#include <cstddef>

#include "layout/plan.hpp"
#include "pelmot/format.hpp"

namespace pelmot {

// The bytes read at a time from a file, and the size of the window that its
// text is read through until a longer construct grows it.
inline constexpr std::size_t file_chunk_size = std::size_t{1} << 18;

// format_file under a plan, read `chunk_size` bytes at a time.
FileResult format_regular_file(int fd, const FormatPlan& plan, const ResultSink& sink,
                               Refuse refuse = Refuse::nothing,
                               std::size_t chunk_size = file_chunk_size);

}  // namespace pelmot
