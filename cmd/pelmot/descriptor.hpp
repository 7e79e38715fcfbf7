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
// for the calling thread (see shortage_met).
Descriptor open_descriptor(const char* path, int flags, mode_t mode = 0);

// memfd_create(2), counted and noted as by open_descriptor.
Descriptor create_memory_file(const char* name);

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
