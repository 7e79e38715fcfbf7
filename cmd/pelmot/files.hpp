// Moving whole documents between the command and the file system.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor.hpp"

namespace pelmot {

// Everything `fd` (a pipe, a device, standard input) delivers up to its end,
// as a regular file to read with pread: in memory up to `in_memory` bytes,
// beyond that in an unlinked temporary file in $TMPDIR (else /tmp). Nothing
// when a read fails or what was read cannot be stored (the disk is full).
std::optional<Descriptor> spool_input(int fd, std::size_t in_memory);

// Takes the bytes of a result, piece by piece.
using ResultWriter = std::function<void(std::string_view bytes)>;
// Makes a result by handing its bytes to the writer; false when it could not
// be made (its input could not be read), and then what it handed over is not
// the result. It may be called more than once and hands over the same bytes
// each time.
using ResultMaker = std::function<bool(const ResultWriter& write)>;

enum class FileWrite {
  written,
  not_made,      // the maker failed; the file is as it was
  not_written,   // the file could not be written; it is as it was
  not_restored,  // a rewrite in place failed half way and the old content
                 // could not be put back: it is kept in `backup`
  backup_left,   // written, but the backup of the old content, `backup`,
                 // could not be removed
};

struct FileWriteResult {
  FileWriteResult(FileWrite outcome, std::string kept = {})  // NOLINT: from a FileWrite
      : status(outcome), backup(std::move(kept)) {}
  FileWrite status;
  std::string backup;  // with not_restored and backup_left
};

// Replaces the file at `path` with the result that `make` makes, written as it
// is made, so that the file holds its old content or its new one whatever
// fails and whenever the process is ended (docs/SAFETY.md tells how). Other
// paths (devices, FIFOs) are written directly. No temporary file is left.
FileWriteResult write_result_to_file(const std::string& path, const ResultMaker& make);

// write_result_to_file with a result already made; false when it was not written.
bool write_string_to_file(const std::string& path, std::string_view bytes);

// True when `path` names a directory (symbolic links followed).
bool is_directory_path(const std::string& path);

// True when `path` names something other than a regular file or a directory:
// a pipe, a device, a socket (symbolic links followed).
bool is_special_file_path(const std::string& path);

// A file found under a directory, or a directory or entry that cannot be read.
struct FoundFile {
  std::string path;
  bool readable = true;
};

// Appends the files under `directory` whose names end in an XML extension
// (compared without regard to ASCII case), walking subdirectories: entries in
// byte order of their names, none whose name begins with "."; symbolic links
// are not followed.
void find_xml_files(const std::string& directory, std::vector<FoundFile>& found);

}  // namespace pelmot
