// Moving whole documents between the command and the file system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmot {

// The whole content of the file at `path`, or nothing when it cannot be opened
// or read in full, or when it is a regular file that changed (size or
// modification time) while it was read. A pipe or a device is read to its end.
// Throws std::bad_alloc when the content does not fit in memory.
std::optional<std::string> read_whole_file(const std::string& path);

// Everything standard input delivers up to its end, or nothing when a read fails
// (an interrupted read is retried). Throws std::bad_alloc like read_whole_file.
std::optional<std::string> read_standard_input();

// Standard input read to its end: in memory, or in a file when it is large.
struct SpooledInput {
  std::string bytes;  // all of it, when it is not spooled
  int spooled = -1;   // else an unlinked temporary file holding all of it; the caller closes it
};

// Reads standard input to its end: into memory up to `limit` bytes; beyond,
// everything goes to an unlinked temporary file in $TMPDIR (else /tmp), or on
// into memory when no such file can be written. Nothing when a read fails.
std::optional<SpooledInput> spool_standard_input(std::size_t limit);

// Takes the bytes of a result, piece by piece.
using ResultWriter = std::function<void(std::string_view bytes)>;
// Makes a result by handing its bytes to the writer; false when it could not
// be made (its input could not be read), and then what it handed over is not
// the result. It may be called more than once and hands over the same bytes
// each time.
using ResultMaker = std::function<bool(const ResultWriter& write)>;

enum class FileWrite { written, not_made, not_written };

// Replaces the file at `path` with the result that `make` makes, written as it
// is made. A regular file is replaced so that a failure leaves the old content
// intact: through a temporary file renamed over it, or, when a rename would
// lose a hard link, the owner or the permissions, in place: the result is made
// into an unlinked temporary file ($TMPDIR, else /tmp), its space reserved in
// the file, then copied over the old content. Other paths (devices, FIFOs) are
// written directly. On any failure no temporary file is left: `not_made` when
// the maker failed, `not_written` when a file could not be written.
FileWrite write_result_to_file(const std::string& path, const ResultMaker& make);

// write_result_to_file with a result already made; false when it was not written.
bool write_string_to_file(const std::string& path, std::string_view bytes);

// True when `path` names a directory (symbolic links followed).
bool is_directory_path(const std::string& path);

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
