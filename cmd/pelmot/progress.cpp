/*
 * A painter thread sleeps on a condition variable and wakes to rewrite one line of standard error,
 * computing rates from the time since construction. mutex_ guards the stop flag, the drawn flag
 * and the file count, and the painter gives it up only while waiting. The byte count is a
 * process-wide atomic instead, so adding to it takes no lock.
 */
#include "progress.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.hpp"

namespace pelmot {
namespace {

using namespace std::chrono_literals;

// A run shorter than this shows nothing.
constexpr auto first_showing = 1s;
constexpr auto redraw_interval = 200ms;

std::atomic<std::uint64_t> bytes_made{0};

std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

}  // namespace

std::string_view result_bytes(std::string_view piece) {
  const std::string_view bytes = encode_utf8(piece);
  bytes_made.fetch_add(bytes.size(), std::memory_order_relaxed);
  return bytes;
}

Progress::Progress(std::size_t files, std::uint64_t bytes, bool shown)
    : files_(files), bytes_(bytes) {
  if (shown) painter_ = std::jthread([this] { show_until_stopped(); });
}

// painter_ is declared last, so it is destroyed and joined first, while the mutex and condition
// variable it uses still exist. With stopped_ set under the lock, the painter cannot redraw after
// this erase.
Progress::~Progress() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    erase();
  }
  stopping_.notify_all();
}

void Progress::file_done() {
  const std::lock_guard lock(mutex_);
  ++files_done_;
}

// The painter draws under the same mutex. Calling file_done() while holding the returned lock
// would deadlock.
std::unique_lock<std::mutex> Progress::hold() {
  std::unique_lock lock(mutex_);
  erase();
  return lock;
}

void Progress::show_until_stopped() {
  std::unique_lock lock(mutex_);
  if (stopping_.wait_for(lock, first_showing, [this] { return stopped_; })) return;
  do {
    const std::string line = "\r\x1b[K" + status_line();
    std::fwrite(line.data(), 1, line.size(), stderr);
    drawn_ = true;
  } while (!stopping_.wait_for(lock, redraw_interval, [this] { return stopped_; }));
}

std::string Progress::status_line() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (files_ == 1 && bytes_ != 0) {
    const double done = double(bytes_made.load(std::memory_order_relaxed));
    // A result can outgrow its input, so only the amount shown is capped: 60 MB made from 50 MB in
    // 2 s reads "50.0 MB of 50.0 MB, 30.0 MB/s".
    const double shown = done < double(bytes_) ? done : double(bytes_);
    return "pelmot: " + megabytes(shown) + " of " + megabytes(double(bytes_)) + ", " +
           megabytes(done / seconds) + "/s";
  }
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.0f", double(files_done_) / seconds);
  return "pelmot: " + std::to_string(files_done_) + " of " + std::to_string(files_) + " files, " +
         rate + " files/s";
}

void Progress::erase() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  drawn_ = false;
}

bool progress_wanted(bool results_to_standard_output) {
  const char* term = std::getenv("TERM");
  if (::isatty(STDERR_FILENO) == 0 || (term != nullptr && std::strcmp(term, "dumb") == 0)) {
    return false;
  }
  return !results_to_standard_output || ::isatty(STDOUT_FILENO) == 0;
}

}  // namespace pelmot
