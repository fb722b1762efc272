#include "platform/power_holds.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recording_power.hpp"

namespace platform {
namespace {

using testing_support::RecordingPower;

std::vector<std::string> whats(const std::vector<RecordingPower::Call>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) out.push_back(call.what);
  return out;
}

TEST(PowerHoldsTest, NestedHoldsOfAThreadAskOnceAndReleaseWithTheOutermost) {
  RecordingPower power;
  PowerHolds holds(power);
  {
    AwakeHold scan(holds);
    {
      AwakeHold inner(holds);
      EXPECT_EQ(whats(power.calls()), std::vector<std::string>{"awake"});
    }
    EXPECT_EQ(whats(power.calls()), std::vector<std::string>{"awake"});
  }
  EXPECT_EQ(whats(power.calls()), (std::vector<std::string>{"awake", "may sleep"}));
}

TEST(PowerHoldsTest, AHoldEndsWhenItsScopeIsLeftByAnException) {
  RecordingPower power;
  PowerHolds holds(power);
  EXPECT_THROW(
      {
        AwakeHold awake(holds);
        ShutdownReasonHold reason("Uploading firmware to 2 miners", holds);
        throw std::runtime_error("upload failed");
      },
      std::runtime_error);
  EXPECT_EQ(whats(power.calls()),
            (std::vector<std::string>{"awake", "reason: Uploading firmware to 2 miners",
                                      "reason: ", "may sleep"}));
}

TEST(PowerHoldsTest, EachThreadSwitchesItsOwnWishOnAndOff) {
  RecordingPower power;
  PowerHolds holds(power);
  std::thread::id scanThread, upgradeThread;
  {
    // The scan's thread still holds while the batch's thread comes and goes:
    // each switches on and off on itself, as the system keeps it per thread.
    AwakeHold scan(holds);
    scanThread = std::this_thread::get_id();
    std::thread([&] {
      AwakeHold upgrade(holds);
      upgradeThread = std::this_thread::get_id();
    }).join();
  }
  const std::vector<RecordingPower::Call> expected = {{scanThread, "awake", 0},
                                                      {upgradeThread, "awake", 0},
                                                      {upgradeThread, "may sleep", 0},
                                                      {scanThread, "may sleep", 0}};
  EXPECT_EQ(power.calls(), expected);
}

TEST(PowerHoldsTest, TheNewestReasonHeldIsShownUntilNoneIsLeft) {
  RecordingPower power;
  PowerHolds holds(power);
  struct Step {
    const char* action;  // "+name" holds a reason, "-name" releases it
    const char* shown;   // the call it makes; nullptr: none
  };
  const Step steps[] = {
      {"+a", "reason: a"}, {"+b", "reason: b"}, {"-a", nullptr},  {"+c", "reason: c"},
      {"-c", "reason: b"}, {"-b", "reason: "},  {"+d", "reason: d"}, {"-d", "reason: "},
  };
  std::map<std::string, std::unique_ptr<ShutdownReasonHold>> held;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    const std::size_t before = power.calls().size();
    const std::string name = step.action + 1;
    if (step.action[0] == '+') {
      held[name] = std::make_unique<ShutdownReasonHold>(name, holds);
    } else {
      held.erase(name);
    }
    const auto calls = whats(power.calls());
    if (step.shown == nullptr) {
      EXPECT_EQ(calls.size(), before);
    } else {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), step.shown);
    }
  }
}

// The holds a scan or an upload takes by default go to the process's
// system, which a test may stand in for while it watches.
TEST(PowerHoldsTest, TheProcessHoldsCallTheSystemStoodInFor) {
  RecordingPower power;
  {
    ScopedProcessPower watched(power);
    AwakeHold awake;
    ShutdownReasonHold reason("Uploading firmware to 1 miner");
  }
  { AwakeHold afterwards; }
  EXPECT_EQ(power.whats(),
            (std::vector<std::string>{"awake", "reason: Uploading firmware to 1 miner",
                                      "reason: ", "may sleep"}));
}

}  // namespace
}  // namespace platform
