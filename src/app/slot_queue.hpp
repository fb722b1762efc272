#pragma once
// A queue with room for a fixed number of tokens: put waits while it is full.
// It bounds how many probes run at once. Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace app {

class SlotQueue {
 public:
  explicit SlotQueue(std::size_t capacity) : capacity_(capacity) {}
  SlotQueue(const SlotQueue&) = delete;
  SlotQueue& operator=(const SlotQueue&) = delete;

  // Puts one token in, waiting while the queue is full.
  void put() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return used_ < capacity_; });
    ++used_;
  }

  // Takes one token out.
  void take() {
    std::lock_guard lock(mutex_);
    --used_;
    changed_.notify_one();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t used_ = 0;  // guarded by mutex_
};

}  // namespace app
