// Work on several threads whose results are reported as if done one at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pelmot {

// What one task has to say; printed by the caller in task order.
struct Outcome {
  bool failed = false;      // an input or output failed; error_line says which
  bool changed = false;     // the result differs from the input's bytes
  std::string output_line;  // for standard output, when not empty
  std::string error_line;   // for standard error, when not empty
};

struct OrderedTask {
  bool on_caller = false;  // runs on the calling thread, once every earlier task is reported
  std::size_t after = std::numeric_limits<std::size_t>::max();  // an earlier task it waits for
};

// Runs every task, on up to `threads` threads (the calling one included), and
// hands each outcome to `report` on the calling thread in task order. Task i
// starts only after task `tasks[i].after`, if any, has finished, and only
// when fewer than 16 * `threads` tasks before it wait to be reported.
void run_in_order(const std::vector<OrderedTask>& tasks, unsigned threads,
                  const std::function<Outcome(std::size_t)>& run,
                  const std::function<void(const Outcome&)>& report);

}  // namespace pelmot
