// Replacing what a file holds with a result, so that nothing is lost
// whatever fails (docs/SAFETY.md tells how).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace pelmot {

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

// write_result_to_file for a path that named a regular file when it was read:
// it is not looked at again first.
FileWriteResult replace_regular_file(const std::string& path, const ResultMaker& make);

// write_result_to_file with a result already made; false when it was not written.
bool write_string_to_file(const std::string& path, std::string_view bytes);

}  // namespace pelmot
