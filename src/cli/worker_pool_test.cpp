#include "cli/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace cli {
namespace {

using namespace std::chrono_literals;

// How many items were under way at once, at the most: each item waits
// until `want` are under way together (or all items have been taken), so
// a pool that runs fewer at once shows it, however fast the machine.
struct Overlap {
  explicit Overlap(std::size_t want, std::size_t count) : want(want), count(count) {}

  void item(std::size_t i) {
    std::unique_lock lock(mutex);
    ++calls[i];
    ++taken;
    ++under;
    most = std::max(most, under);
    changed.notify_all();
    // The limit only keeps a broken pool from hanging the test.
    changed.wait_for(lock, 2s, [&] { return under >= want || taken == count; });
    --under;
  }

  const std::size_t want;
  const std::size_t count;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::size_t, int> calls;
  std::size_t taken = 0;
  std::size_t under = 0;
  std::size_t most = 0;
};

TEST(WorkerPool, RunsEveryItemOnceWithAsManyAtOnceAsItHasWorkers) {
  struct Case {
    std::size_t workers;
    std::size_t count;
    std::size_t most;  // under way at once
  };
  for (const Case c :
       {Case{3, 20, 3}, Case{1, 5, 1}, Case{0, 4, 1}, Case{8, 2, 2}, Case{4, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.count) + " items");
    Overlap overlap(c.most, c.count);
    WorkerPool(c.workers).run(c.count, [&](std::size_t i) { overlap.item(i); });
    EXPECT_EQ(overlap.most, c.most);
    ASSERT_EQ(overlap.calls.size(), c.count);
    for (const auto& [i, calls] : overlap.calls) {
      EXPECT_LT(i, c.count);
      EXPECT_EQ(calls, 1) << i;
    }
  }
}

TEST(WorkerPool, TakesItemsInOrderUntilItIsToldNoMore) {
  std::vector<std::size_t> taken;
  WorkerPool(1).run(
      10, [&](std::size_t i) { taken.push_back(i); }, [&] { return taken.size() < 4; });
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3}));

  // Told no more from the start, no worker takes any.
  std::mutex mutex;
  std::size_t calls = 0;
  WorkerPool(4).run(
      10,
      [&](std::size_t) {
        std::lock_guard lock(mutex);
        ++calls;
      },
      [] { return false; });
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace cli
