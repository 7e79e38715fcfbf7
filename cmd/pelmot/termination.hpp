// Termination signals while files are written. SIGINT, SIGTERM and SIGHUP end
// the process as they would, but first remove the files that a write has
// named and not yet kept; a rewrite in place holds them off until it is over.
#pragma once

#include <atomic>
#include <string>

namespace pelmot {

// Installs the handlers (a signal ignored when the process started stays
// ignored) and ignores SIGXFSZ, so that a write past the file-size limit
// fails as a write instead of ending the process.
void install_termination_handlers();

// While it lives, the file `name` is removed if a termination signal ends
// the process.
class RemovedOnTermination {
 public:
  explicit RemovedOnTermination(const std::string& name);
  RemovedOnTermination(const RemovedOnTermination&) = delete;
  RemovedOnTermination& operator=(const RemovedOnTermination&) = delete;
  ~RemovedOnTermination();

 private:
  std::atomic<const char*>* slot_ = nullptr;
  const char* name_ = nullptr;
  bool held_ = false;  // no slot was free: termination is held off instead
};

// While it lives, a termination signal waits; it takes effect when the last
// such hold ends.
class TerminationHeld {
 public:
  TerminationHeld();
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;
  ~TerminationHeld();
};

}  // namespace pelmot
