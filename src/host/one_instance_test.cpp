#include "host/one_instance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/process_id.hpp"
#include "test_folder.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SecondStartAllowed, OnlyOneOptsOut) {
  const struct {
    std::optional<std::string> value;
    bool allowed;
  } cases[] = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {" 1", false}, {"yes", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secondStartAllowed(c.value), c.allowed) << c.value.value_or("(unset)");
  }
}

class OneInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name_ = "norvyn-test-" + test + "-" + std::to_string(platform::processId());
    folder_ = testing_support::testFolder("one-" + test);
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A start on a thread of its own, as another process would be: the
  // Windows claim belongs to the thread that made it.
  InstanceStart startElsewhere(const std::optional<std::string>& allowSecond = std::nullopt) {
    return std::async(std::launch::async, [&] {
             InstanceStart start = startOneInstance(name_, folder_, allowSecond);
             // Given up on this thread, where it was made.
             const bool held = start.claim.has_value();
             start.claim.reset();
             if (held) start.line = "held";
             return start;
           }).get();
  }

  std::string name_;
  fs::path folder_;
};

// The first start runs and holds the claim; a second one asks the first's
// window to the front and leaves; one allowed beside it runs, takes no
// claim and asks nothing.
TEST_F(OneInstanceTest, ASecondStartAsksTheFirstToTheFrontAndLeaves) {
  InstanceStart first = startOneInstance(name_, folder_, std::nullopt);
  EXPECT_FALSE(first.leave);
  ASSERT_TRUE(first.claim);
  EXPECT_EQ(first.line, "");
  std::atomic<int> asked = 0;
  first.claim->onFrontRequest([&] { ++asked; });

  InstanceStart second = startElsewhere();
  EXPECT_TRUE(second.leave);
  EXPECT_EQ(second.line, "norvyn is already running: its window is brought to the front");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (asked == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(asked, 1);

  InstanceStart beside = startElsewhere("1");
  EXPECT_FALSE(beside.leave);
  EXPECT_EQ(beside.line, "");
  first.claim->stopListening();
  EXPECT_EQ(asked, 1);

  // With the first gone, the one allowed beside it has left no claim
  // behind: the next start holds it.
  first.claim.reset();
  EXPECT_EQ(startElsewhere("1").line, "");
  InstanceStart next = startElsewhere();
  EXPECT_FALSE(next.leave);
  EXPECT_EQ(next.line, "held");
}

// Without a state folder (POSIX keeps the lock there; Windows does not
// need it) the start runs all the same, and on POSIX says why it holds no
// claim.
TEST_F(OneInstanceTest, NoStateFolderStillStarts) {
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "a file where the folder would go";
  const Result<fs::path> unset = fail("HOME is not set");
  for (const Result<fs::path>& state : {Result<fs::path>(folder_ / "norvyn"), unset}) {
    InstanceStart start = std::async(std::launch::async, [&] {
                            InstanceStart s = startOneInstance(name_, state, std::nullopt);
                            if (s.claim) s.line = "held";
                            s.claim.reset();
                            return s;
                          }).get();
    EXPECT_FALSE(start.leave);
    if (start.line != "held") {
      EXPECT_THAT(start.line, StartsWith("cannot make sure that norvyn runs only once: "));
      if (!state) {
        EXPECT_THAT(start.line, HasSubstr("HOME is not set"));
      }
    }
  }
}

}  // namespace
}  // namespace host
