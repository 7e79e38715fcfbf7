// Moving whole documents between the command and the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmot {

// The whole content of the file at `path`, or nothing when it cannot be opened,
// sought or read in full (a pipe or a terminal named as a path cannot be sought).
// Throws std::bad_alloc when the content does not fit in memory.
std::optional<std::string> read_whole_file(const std::string& path);

// Everything standard input delivers up to its end, or nothing when a read fails
// (an interrupted read is retried). Throws std::bad_alloc like read_whole_file.
std::optional<std::string> read_standard_input();

// Replaces the file at `path` with exactly `bytes`. A regular file is replaced
// so that a failure leaves the old content intact: through a temporary file
// renamed over it, or, when a rename would lose a hard link, the owner or the
// permissions, in place after reserving the space. Other paths (devices, FIFOs)
// are written directly. Returns false on any failure, leaving no temporary file.
bool write_string_to_file(const std::string& path, std::string_view bytes);

}  // namespace pelmot
