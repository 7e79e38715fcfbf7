/*
 * Opens inputs so that their bytes can be read at any offset. open_input returns a regular file as
 * it is and passes standard input, pipes and devices to spool_input, which copies them to their
 * end before it returns. A failure on the way gives nothing, not the part read so far.
 */
#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace pelmot {
namespace {

// What one read of an input asks for: a pipe gives at most 64 KiB at a time.
constexpr std::size_t input_chunk = std::size_t{1} << 18;

// Input that is not a regular file is held in memory up to this, beyond in a
// temporary file.
constexpr std::size_t input_in_memory = std::size_t{64} << 20;

}  // namespace

std::optional<Descriptor> spool_input(int fd, std::size_t in_memory) {
  Descriptor spool = create_memory_file("pelmot-input");
  // Without a memory file the spool starts on disk, and in_memory plays no part.
  bool on_disk = !spool.valid();
  if (on_disk) spool = open_spool();
  if (!spool.valid()) return std::nullopt;
  const auto buffer = std::make_unique_for_overwrite<char[]>(input_chunk);
  off_t size = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), input_chunk);
    if (got == 0) return spool;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Tested before the write, so memory holds no more than the limit: at a limit of 100 with 80
    // bytes held, a read of 30 first moves the 80 to disk.
    if (!on_disk && static_cast<std::uint64_t>(size + got) > in_memory) {
      Descriptor disk = open_spool();
      if (!disk.valid() || !copy_bytes(spool.get(), disk.get(), size)) return std::nullopt;
      spool = std::move(disk);
      on_disk = true;
    }
    if (!write_all(spool.get(), std::string_view(buffer.get(), static_cast<std::size_t>(got)),
                   size)) {
      return std::nullopt;
    }
    size += got;
  }
}

std::optional<Descriptor> open_input(const std::string& name, bool regular) {
  if (name == "-") return spool_input(STDIN_FILENO, input_in_memory);
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (regular) {
    Descriptor file = open_descriptor(name.c_str(), flags | O_NONBLOCK);
    if (!file.valid()) return std::nullopt;
    return file;
  }
  // Opened without O_NONBLOCK, so a FIFO waits here for its writer.
  Descriptor file = open_descriptor(name.c_str(), flags);
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  if (S_ISREG(status.st_mode)) return file;
  return spool_input(file.get(), input_in_memory);
}

bool is_directory_path(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A path that stat cannot reach is false here and in is_directory_path.
bool is_special_file_path(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace pelmot
