#pragma once
// A fixed number of numbered slots: acquire waits until one is free and
// hands out its number, release gives it back. It bounds how many probes run at once,
// and the numbers let the scan reuse one thread handle per slot. Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace scan {

class SlotQueue {
 public:
  explicit SlotQueue(std::size_t capacity) {
    for (std::size_t i = capacity; i > 0; --i) free_.push_back(i - 1);
  }
  SlotQueue(const SlotQueue&) = delete;
  SlotQueue& operator=(const SlotQueue&) = delete;

  // Takes a free slot, waiting while none is free, and returns its number.
  std::size_t acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }

  // Gives slot `slot` back.
  void release(std::size_t slot) {
    std::lock_guard lock(mutex_);
    free_.push_back(slot);
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> free_;  // guarded by mutex_
};

}  // namespace scan
