// Inputs open as regular files, whatever they are: what a pipe, a device or
// standard input delivers is spooled first, so that every input is read with
// pread, as often as its formatting needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "descriptor.hpp"

namespace pelmot {

// Everything `fd` (a pipe, a device, standard input) delivers up to its end,
// as a regular file to read with pread: in memory up to `in_memory` bytes,
// beyond that in an unlinked temporary file in $TMPDIR (else /tmp). Nothing
// when a read fails or what was read cannot be stored (the disk is full).
std::optional<Descriptor> spool_input(int fd, std::size_t in_memory);

// The input `name` ("-": standard input) open as a regular file: the file
// itself, or what it delivers, spooled. Nothing when it cannot be read or is
// a directory. A file a walk found `regular` is opened without another look
// (and without waiting, should it have become a FIFO since).
std::optional<Descriptor> open_input(const std::string& name, bool regular = false);

// True when `path` names a directory (symbolic links followed).
bool is_directory_path(const std::string& path);

// True when `path` names something other than a regular file or a directory:
// a pipe, a device, a socket (symbolic links followed).
bool is_special_file_path(const std::string& path);

}  // namespace pelmot
