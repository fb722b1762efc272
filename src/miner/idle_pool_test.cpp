#include "miner/idle_pool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace miner {
namespace {

using namespace std::chrono_literals;

// A handle that says which one it is and notes when it is destroyed.
struct Tracked {
  int id = 0;
  std::shared_ptr<std::vector<int>> destroyed;
  Tracked(int i, std::shared_ptr<std::vector<int>> log) : id(i), destroyed(std::move(log)) {}
  Tracked(Tracked&& other) noexcept : id(std::exchange(other.id, 0)), destroyed(other.destroyed) {}
  Tracked& operator=(Tracked&& other) noexcept {
    id = std::exchange(other.id, 0);
    destroyed = other.destroyed;
    return *this;
  }
  ~Tracked() {
    if (id != 0) destroyed->push_back(id);
  }
};

class IdlePoolTest : public ::testing::Test {
 protected:
  IdlePool<Tracked> pool{{.perKey = 2, .total = 4, .maxIdle = 90s}};
  std::shared_ptr<std::vector<int>> destroyed = std::make_shared<std::vector<int>>();
  IdlePool<Tracked>::Clock::time_point t0 = IdlePool<Tracked>::Clock::now();

  void give(const std::string& key, int id, std::chrono::seconds at = 0s) {
    pool.give(key, Tracked(id, destroyed), t0 + at);
  }
  int take(const std::string& key, std::chrono::seconds at = 0s) {
    auto handle = pool.take(key, t0 + at);
    return handle ? std::exchange(handle->id, 0) : 0;
  }
};

TEST_F(IdlePoolTest, TakesTheKeysNewestHandleAndNothingForAnotherKey) {
  give("a", 1);
  give("b", 2);
  give("a", 3);
  EXPECT_EQ(take("c"), 0);
  EXPECT_EQ(take("a"), 3);
  EXPECT_EQ(take("a"), 1);
  EXPECT_EQ(take("a"), 0);
  EXPECT_EQ(take("b"), 2);
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_TRUE(destroyed->empty());
}

// Dropping a key destroys (closes) its handles and no other key's.
TEST_F(IdlePoolTest, DroppingAKeyDestroysItsHandlesOnly) {
  give("a", 1);
  give("b", 2);
  give("a", 3);
  pool.drop("a");
  pool.drop("c");
  EXPECT_EQ(*destroyed, (std::vector<int>{1, 3}));
  EXPECT_EQ(take("a"), 0);
  EXPECT_EQ(take("b"), 2);
}

TEST_F(IdlePoolTest, DropsTheOldestBeyondEachLimit) {
  give("a", 1);
  give("a", 2);
  give("a", 3);  // a third for one key: the key's oldest goes
  EXPECT_EQ(*destroyed, std::vector<int>({1}));
  give("b", 4);
  give("c", 5);
  give("d", 6);  // a fifth in all: the oldest of the whole pool goes
  EXPECT_EQ(*destroyed, std::vector<int>({1, 2}));
  EXPECT_EQ(pool.size(), 4u);
  EXPECT_EQ(take("a"), 3);
  EXPECT_EQ(take("a"), 0);
}

TEST_F(IdlePoolTest, HandlesIdleTooLongAreDroppedAndNeverTaken) {
  give("a", 1, 0s);
  give("b", 2, 50s);
  give("a", 3, 60s);
  EXPECT_EQ(take("b", 91s), 2);  // 1 has been idle for 91 s
  EXPECT_EQ(*destroyed, std::vector<int>({1}));
  EXPECT_EQ(take("a", 151s), 0);  // so has 3 by now
  EXPECT_EQ(*destroyed, std::vector<int>({1, 3}));
  EXPECT_EQ(pool.size(), 0u);
}

TEST_F(IdlePoolTest, ManyThreadsTakeAndGiveWithoutLosingHandles) {
  IdlePool<std::unique_ptr<int>> shared{{.perKey = 2, .total = 100, .maxIdle = 90s}};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = "k" + std::to_string((t + i) % 60);
        auto handle = shared.take(key);
        if (!handle) handle = std::make_unique<int>(i);
        shared.give(key, std::move(*handle));
      }
    });
  }
  threads.clear();
  EXPECT_LE(shared.size(), 100u);
  EXPECT_GE(shared.size(), 60u);  // every key keeps at least its last handle until the bound
}

}  // namespace
}  // namespace miner
