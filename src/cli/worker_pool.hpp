#pragma once
// A few workers that take numbered items in order, each on its own thread:
// what norvyn-cli's plan asks of every miner, and the parallel upgrade's
// courses, run this way. No more items are under way at once than the pool
// has workers, and an item is taken only when a worker is free, so the
// first items start first however long each one takes.

#include <cstddef>
#include <functional>

namespace cli {

class WorkerPool {
 public:
  // `workers` below 1 counts as 1.
  explicit WorkerPool(std::size_t workers) : workers_(workers) {}

  // Calls `task` once for each of 0 to count - 1, on up to as many threads
  // as the pool has workers (never more than there are items), and returns
  // once every call has returned. When `more` is given, a worker asks it
  // before it takes an item, and once it says false takes none. `task` and
  // `more` are called from many threads at once.
  void run(std::size_t count, const std::function<void(std::size_t)>& task,
           const std::function<bool()>& more = {}) const;

 private:
  std::size_t workers_;
};

}  // namespace cli
