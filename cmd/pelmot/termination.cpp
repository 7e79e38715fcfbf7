#include "termination.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace pelmot {
namespace {

// Names to remove, as slots a handler can read without locks. A slot the
// handler has taken holds `taken` from then on: its name is no longer freed.
constexpr std::size_t slot_count = 256;
std::array<std::atomic<const char*>, slot_count> slots{};
const char taken_marker = '\0';
const char* const taken = &taken_marker;

std::atomic<int> holds{0};
std::atomic<int> pending{0};
std::atomic<bool> terminating{false};

constexpr std::array<int, 3> termination_signals{SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: removes the named files, then ends the process by `signal`.
void terminate_by(int signal) {
  if (terminating.exchange(true)) return;  // another thread is ending the process
  for (std::atomic<const char*>& slot : slots) {
    const char* name = slot.exchange(taken);
    if (name != nullptr && name != taken) ::unlink(name);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(signal, &standard, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void release_hold() {
  if (holds.fetch_sub(1) == 1 && pending.load() != 0) terminate_by(pending.load());
}

void on_termination(int signal) {
  int none = 0;
  pending.compare_exchange_strong(none, signal);
  if (holds.load() == 0) terminate_by(pending.load());
}

}  // namespace

void install_termination_handlers() {
  for (const int signal : termination_signals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_termination;
    action.sa_flags = SA_RESTART;
    ::sigfillset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

RemovedOnTermination::RemovedOnTermination(const std::string& name) {
  char* copy = static_cast<char*>(std::malloc(name.size() + 1));
  if (copy != nullptr) {
    std::memcpy(copy, name.c_str(), name.size() + 1);
    for (std::atomic<const char*>& slot : slots) {
      const char* empty = nullptr;
      if (slot.compare_exchange_strong(empty, copy)) {
        slot_ = &slot;
        name_ = copy;
        return;
      }
    }
    std::free(copy);
  }
  held_ = true;
  holds.fetch_add(1);
}

RemovedOnTermination::~RemovedOnTermination() {
  if (held_) {
    release_hold();
    return;
  }
  const char* expected = name_;
  // Otherwise a handler has taken the name, and the process is ending.
  if (slot_->compare_exchange_strong(expected, nullptr)) std::free(const_cast<char*>(name_));
}

TerminationHeld::TerminationHeld() { holds.fetch_add(1); }

TerminationHeld::~TerminationHeld() { release_hold(); }

}  // namespace pelmot
