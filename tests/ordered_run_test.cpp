#include "ordered_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pelmot {
namespace {

// However slow the first task, the others run at most 16 * threads ahead of
// what has been reported (the count here lags the scheduler's by at most
// one), and every outcome is reported in order.
TEST(OrderedRun, RunsAheadOfTheReportsBoundedly) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    const std::size_t count = 200;
    std::vector<OrderedTask> tasks(count);
    tasks[7].on_caller = true;
    std::atomic<std::size_t> reported{0};
    std::atomic<std::size_t> furthest_ahead{0};
    std::vector<std::string> lines;
    run_in_order(
        tasks, threads,
        [&](std::size_t i) {
          if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          const std::size_t ahead = i - reported.load();
          if (ahead > furthest_ahead.load()) furthest_ahead = ahead;
          return Outcome{false, false, std::to_string(i), {}};
        },
        [&](const Outcome& outcome) {
          lines.push_back(outcome.output_line);
          ++reported;
        });
    ASSERT_EQ(lines.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(lines[i], std::to_string(i));
    EXPECT_LE(furthest_ahead.load(), 16u * threads) << threads << " threads";
  }
}

}  // namespace
}  // namespace pelmot
