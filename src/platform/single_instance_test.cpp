#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/paths.hpp"
#include "platform/utf8_path.hpp"
#include "scoped_env.hpp"
#include "test_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set for the child that holds a claim for the death test: "name|folder".
constexpr const char* kHoldVariable = "NORVYN_TEST_HOLD_CLAIM";

class InstanceClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The pid keeps two runs of the test at once (CTest's processes, two
    // checkouts) apart on Windows, where the name is session-wide.
    name_ = "norvyn-test-" + test + "-" + std::to_string(processId());
    folder_ = testing_support::testFolder("claim-" + test);
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Whether a claim made on another thread is granted; there it is given
  // up again at once. On Windows the mutex belongs to a thread, which is
  // granted again what it holds; flock refuses a second open file even in
  // the same thread.
  bool grantedElsewhere(const std::string& name) {
    return std::async(std::launch::async, [&] {
             auto claim = InstanceClaim::claim(name, folder_);
             EXPECT_TRUE(claim) << claim.error().message;
             return claim && claim->held();
           }).get();
  }

  std::string name_;
  fs::path folder_;
};

TEST_F(InstanceClaimTest, ASecondClaimIsRefusedWhileTheFirstHoldsAndGrantedOnceItIsGivenUp) {
  {
    auto first = InstanceClaim::claim(name_, folder_);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->held());
    EXPECT_FALSE(grantedElsewhere(name_));
    EXPECT_FALSE(grantedElsewhere(name_)) << "a refused claim must not take the claim itself";
    // Another program's name (or another user's) is a claim of its own.
    EXPECT_TRUE(grantedElsewhere(name_ + "-other"));
  }
  EXPECT_TRUE(grantedElsewhere(name_));
}

// The claim of a process that was killed (Task Manager, kill -9) is free at
// once: nothing stale blocks the next start.
TEST_F(InstanceClaimTest, AKilledHolderLeavesTheClaimFree) {
  testing_support::ScopedEnv hold(kHoldVariable, name_ + "|" + utf8FromPath(folder_));
  auto self = executablePath();
  ASSERT_TRUE(self) << self.error().message;
  auto child = ChildProcess::spawn(
      {utf8FromPath(*self), "--gtest_also_run_disabled_tests",
       "--gtest_filter=InstanceClaimHolder.DISABLED_HoldsTheClaimUntilKilled"});
  ASSERT_TRUE(child) << child.error().message;
  std::string said;
  char buffer[256];
  // The line ends in CR LF on Windows, where stderr is in text mode.
  while (said.find("holding") == std::string::npos) {
    auto n = (*child)->readStderr(buffer);
    ASSERT_TRUE(n && *n > 0) << "the child ended before it held the claim: " << said;
    said.append(buffer, *n);
  }
  EXPECT_FALSE(grantedElsewhere(name_));
  (*child)->kill();
  (*child)->wait();
  EXPECT_TRUE(grantedElsewhere(name_));
}

// A request made while the holder still starts waits for it; one made
// while it listens comes at once; none comes once it stopped.
TEST_F(InstanceClaimTest, RequestsToComeToTheFrontReachTheHolderAlsoBeforeItListens) {
  auto first = InstanceClaim::claim(name_, folder_);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->held());
  const auto ask = [&] {
    return std::async(std::launch::async, [&] {
             auto second = InstanceClaim::claim(name_, folder_);
             if (!second) return second.error().message;
             if (second->held()) return std::string("the second start held the claim");
             auto asked = second->askToFront();
             return asked ? std::string() : asked.error().message;
           }).get();
  };
  ASSERT_EQ(ask(), "");

  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  first->onFrontRequest([&] {
    std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
  });
  const auto callsBecome = [&](int wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return calls >= wanted; });
  };
  EXPECT_TRUE(callsBecome(1)) << "the request made before listening was lost";
  ASSERT_EQ(ask(), "");
  EXPECT_TRUE(callsBecome(2));
  first->stopListening();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, 2);
  }
}

// The child of AKilledHolderLeavesTheClaimFree, which alone runs it.
TEST(InstanceClaimHolder, DISABLED_HoldsTheClaimUntilKilled) {
  const auto hold = getEnv(kHoldVariable);
  if (!hold || hold->empty()) GTEST_SKIP() << "the holder of the death test, run by it";
  const auto bar = hold->find('|');
  ASSERT_NE(bar, std::string::npos);
  auto claim = InstanceClaim::claim(hold->substr(0, bar), pathFromUtf8(hold->substr(bar + 1)));
  ASSERT_TRUE(claim && claim->held());
  std::fputs("holding\n", stderr);
  std::fflush(stderr);
  std::this_thread::sleep_for(60s);
}

}  // namespace
}  // namespace platform
