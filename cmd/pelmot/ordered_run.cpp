#include "ordered_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace pelmot {
namespace {

// Tasks are claimed in increasing order, so a task's `after` is always claimed
// before it and waiting for it cannot deadlock. A task is claimed only within
// `ahead` of the first outcome not reported yet, so that the outcomes held
// (a diff can be large) stay few however slow one task is.
class Schedule {
 public:
  Schedule(const std::vector<OrderedTask>& tasks, const std::function<Outcome(std::size_t)>& run,
           std::size_t ahead)
      : tasks_(tasks), run_(run), ahead_(ahead), outcomes_(tasks.size()) {}

  // Claims and runs tasks off the calling thread's turn until none is left.
  void work() {
    while (run_one(true)) {
    }
  }

  // Claims and runs one task that need not wait for the caller's turn; false
  // when there is none left, or, unless `may_wait`, none within reach.
  bool run_one(bool may_wait) {
    std::size_t i = 0;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        while (next_ < tasks_.size() && tasks_[next_].on_caller) ++next_;
        if (next_ == tasks_.size()) return false;
        if (next_ < reported_ + ahead_) break;
        if (!may_wait) return false;
        changed_.wait(lock);
      }
      i = next_++;
      const std::size_t after = tasks_[i].after;
      if (after < tasks_.size()) changed_.wait(lock, [&] { return outcomes_[after].has_value(); });
    }
    finish(i, run_(i));
    return true;
  }

  // The outcome of task i, run here when it belongs to the calling thread.
  // While it is not ready, the calling thread helps with the others.
  Outcome take(std::size_t i) {
    Outcome outcome = tasks_[i].on_caller ? run_(i) : wait_for(i);
    {
      std::lock_guard lock(mutex_);
      reported_ = i + 1;
    }
    changed_.notify_all();
    return outcome;
  }

 private:
  Outcome wait_for(std::size_t i) {
    while (!finished(i) && run_one(false)) {
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return outcomes_[i].has_value(); });
    return std::move(*outcomes_[i]);
  }

  bool finished(std::size_t i) {
    std::lock_guard lock(mutex_);
    return outcomes_[i].has_value();
  }

  void finish(std::size_t i, Outcome outcome) {
    {
      std::lock_guard lock(mutex_);
      outcomes_[i] = std::move(outcome);
    }
    changed_.notify_all();
  }

  const std::vector<OrderedTask>& tasks_;
  const std::function<Outcome(std::size_t)>& run_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t ahead_;
  std::size_t next_ = 0;
  std::size_t reported_ = 0;  // the outcomes handed to the caller
  std::vector<std::optional<Outcome>> outcomes_;
};

}  // namespace

void run_in_order(const std::vector<OrderedTask>& tasks, unsigned threads,
                  const std::function<Outcome(std::size_t)>& run,
                  const std::function<void(const Outcome&)>& report) {
  Schedule schedule(tasks, run, std::size_t{16} * std::max(threads, 1u));
  const auto off_caller = std::count_if(tasks.begin(), tasks.end(),
                                        [](const OrderedTask& task) { return !task.on_caller; });
  std::vector<std::jthread> helpers;
  for (std::ptrdiff_t k = 1; k < std::min<std::ptrdiff_t>(threads, off_caller); ++k) {
    try {
      helpers.emplace_back([&schedule] { schedule.work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) report(schedule.take(i));
}

}  // namespace pelmot
