// The command's file descriptors: each closed on every way out, and counted,
// so that a thread that finds the process out of descriptors can tell whether
// another will release one.
#pragma once

#include <sys/types.h>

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
// for the calling thread (see retry_after_shortage).
Descriptor open_descriptor(const char* path, int flags, mode_t mode = 0);

// memfd_create(2), counted and noted as by open_descriptor.
Descriptor create_memory_file(const char* name);

// Forgets a shortage noted for the calling thread.
void forget_shortage();

// Whether the work the calling thread has just done, which holds no
// descriptor any more, met a shortage of descriptors that another thread's
// release can end: it then waits for that release and says so, and the work
// is worth doing again. False when there was no shortage, or when no other
// thread held a descriptor at the time (the shortage is then final). Clears
// what was noted.
bool retry_after_shortage();

}  // namespace pelmot
