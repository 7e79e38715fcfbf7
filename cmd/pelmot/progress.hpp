// A long run seen on a terminal: a status line on standard error, rewritten
// in place while the run lasts and erased when it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pelmot {

// The bytes of a piece of a result (see encode_utf8), counted on any thread:
// a run of one input shows them.
std::string_view result_bytes(std::string_view piece);

class Progress {
 public:
  // `files`: the inputs of the run; `bytes`: with one input, its size (0 when
  // not known). Nothing is shown unless `shown`.
  Progress(std::size_t files, std::uint64_t bytes, bool shown);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();  // erases the line

  // One input is done; on any thread.
  void file_done();

  // Erases the line, and keeps it away while the lock is held: taken to print
  // a line on the terminal.
  std::unique_lock<std::mutex> hold();

 private:
  void show_until_stopped();
  std::string status_line() const;
  void erase();  // with mutex_ held

  const std::size_t files_;
  const std::uint64_t bytes_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  bool drawn_ = false;
  std::size_t files_done_ = 0;
  std::jthread painter_;
};

// True when progress may be drawn: standard error is a terminal that can
// erase a line, and no formatted output goes to a terminal (it would be
// mixed into it) when `results_to_standard_output`.
bool progress_wanted(bool results_to_standard_output);

}  // namespace pelmot
