// The command's file descriptors: each closed on every way out, and counted,
// so that a thread that finds the process out of descriptors can tell whether
// another will release one. Reading and writing them, with EINTR retried.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmot {

class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Closes it; false when close(2) reports an error (a write that failed late).
  bool close();

 private:
  friend Descriptor open_descriptor(const char* path, int flags, mode_t mode);
  friend Descriptor create_memory_file(const char* name);
  explicit Descriptor(int fd) : fd_(fd) {}  // already counted

  int fd_ = -1;
};

// open(2); errno as it sets it. A failure for want of descriptors is noted
// for the calling thread (see shortage_met).
Descriptor open_descriptor(const char* path, int flags, mode_t mode = 0);

// memfd_create(2), counted and noted as by open_descriptor.
Descriptor create_memory_file(const char* name);

// An unlinked temporary file in $TMPDIR, else /tmp, open for reading and
// writing; not valid when none can be made.
Descriptor open_spool();

// $TMPDIR, else /tmp.
const char* temporary_directory();

// pread(2): up to `size` bytes at `offset`; -1 when the read fails.
ssize_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);

// Writes all of `bytes` at `offset`, or at the file position when it is
// at_position; false when a write fails (errno tells why).
inline constexpr off_t at_position = -1;
bool write_all(int fd, std::string_view bytes, off_t offset = at_position);

// Copies the first `size` bytes of `from` to the same offsets of `to`.
bool copy_bytes(int from, int to, off_t size);

// Forgets a shortage noted for the calling thread.
void forget_shortage();

// What the calling thread met since forget_shortage: no shortage of
// descriptors; one while another thread held some (its release ends it); or
// one while no other thread held any.
enum class Shortage { none, others_held, alone };
Shortage shortage_met();

// Waits until another thread releases a descriptor after the shortage that
// shortage_met told as others_held.
void wait_for_release();

}  // namespace pelmot
