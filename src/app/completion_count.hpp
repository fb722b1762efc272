#pragma once
// Counts tasks started and not yet finished, and lets one thread wait until
// none is left. Thread-safe. `done` is the last thing a task may do with
// anything the waiter owns: once the count reaches zero the waiter may
// destroy this object.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace app {

class CompletionCount {
 public:
  CompletionCount() = default;
  CompletionCount(const CompletionCount&) = delete;
  CompletionCount& operator=(const CompletionCount&) = delete;

  void add() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }

  void done() {
    // Notify while holding the lock: the waiter cannot return, and destroy
    // the condition variable, before the notification is complete.
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) zero_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::size_t pending_ = 0;  // guarded by mutex_
};

}  // namespace app
