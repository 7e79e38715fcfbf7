#include "descriptor.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace pelmot {
namespace {

constexpr std::size_t copy_chunk = std::size_t{1} << 20;

// Descriptors held by the command, and releases so far.
struct Census {
  std::mutex mutex;
  std::condition_variable released;
  std::uint64_t held = 0;
  std::uint64_t releases = 0;
};

Census& census() {
  static Census instance;
  return instance;
}

// The calling thread's share of the census.
thread_local std::uint64_t held_here = 0;
thread_local std::uint64_t released_here = 0;

// A shortage the calling thread met: the releases by other threads when it
// did, and whether any other thread held a descriptor then.
struct Met {
  bool met = false;
  bool others_held = false;
  std::uint64_t others_released = 0;
};
thread_local Met shortage;

// A descriptor counts as held from before it is opened: a thread that fails
// to open one must see those that others are opening. Returns the releases by
// other threads so far: one released while the open ran may have come too late
// for it.
std::uint64_t count_opening() {
  Census& all = census();
  const std::lock_guard lock(all.mutex);
  ++all.held;
  ++held_here;
  return all.releases - released_here;
}

void count_released() {
  Census& all = census();
  {
    const std::lock_guard lock(all.mutex);
    --all.held;
    ++all.releases;
    --held_here;
    ++released_here;
  }
  all.released.notify_all();
}

// `others_released`: as count_opening returned it.
void note_failure(std::uint64_t others_released) {
  const int error = errno;
  Census& all = census();
  {
    const std::lock_guard lock(all.mutex);
    if (error == EMFILE || error == ENFILE) {
      shortage.met = true;
      shortage.others_held = shortage.others_held || all.held > held_here ||
                             all.releases - released_here > others_released;
      shortage.others_released = others_released;
    }
    --all.held;
    --held_here;
  }
  errno = error;
}

template <typename Open>
int counted_open(Open open) {
  const std::uint64_t others_released = count_opening();
  const int fd = open();
  if (fd < 0) note_failure(others_released);
  return fd;
}

}  // namespace

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

Descriptor::~Descriptor() { close(); }

bool Descriptor::close() {
  if (fd_ < 0) return true;
  const bool closed = ::close(std::exchange(fd_, -1)) == 0;
  count_released();
  return closed;
}

Descriptor open_descriptor(const char* path, int flags, mode_t mode) {
  return Descriptor(counted_open([&] { return ::open(path, flags, mode); }));
}

Descriptor create_memory_file(const char* name) {
  return Descriptor(counted_open([&] { return ::memfd_create(name, MFD_CLOEXEC); }));
}

Descriptor open_spool() {
  constexpr int flags = O_TMPFILE | O_RDWR | O_CLOEXEC;
  Descriptor spool = open_descriptor(temporary_directory(), flags, S_IRUSR | S_IWUSR);
  if (!spool.valid()) spool = open_descriptor("/tmp", flags, S_IRUSR | S_IWUSR);
  return spool;
}

const char* temporary_directory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

ssize_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool write_all(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = offset == at_position
                                ? ::write(fd, bytes.data(), bytes.size())
                                : ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (offset != at_position) offset += written;
  }
  return true;
}

bool copy_bytes(int from, int to, off_t size) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(copy_chunk);
  off_t offset = 0;
  while (offset < size) {
    const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - offset, copy_chunk));
    const ssize_t got = read_at(from, buffer.get(), wanted, static_cast<std::uint64_t>(offset));
    if (got <= 0 ||
        !write_all(to, std::string_view(buffer.get(), static_cast<std::size_t>(got)), offset)) {
      return false;
    }
    offset += got;
  }
  return true;
}

void forget_shortage() { shortage = Met{}; }

Shortage shortage_met() {
  if (!shortage.met) return Shortage::none;
  return shortage.others_held ? Shortage::others_held : Shortage::alone;
}

void wait_for_release() {
  Census& all = census();
  std::unique_lock lock(all.mutex);
  all.released.wait(lock, [&] { return all.releases - released_here > shortage.others_released; });
}

}  // namespace pelmot
