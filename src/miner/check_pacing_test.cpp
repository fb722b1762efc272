#include "miner/check_pacing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace miner {
namespace {

using namespace std::chrono_literals;
using Clock = CheckPacing::Clock;

std::vector<std::size_t> startAll(CheckPacing& pacing, Clock::time_point now) {
  std::vector<std::size_t> started;
  while (auto index = pacing.next(now)) started.push_back(*index);
  return started;
}

// What each way an attempt can end makes of its address.
TEST(CheckPacing, EachEndGivesItsResult) {
  const struct {
    AttemptEnd end;
    CheckResult result;
  } cases[] = {
      {AttemptEnd::accepted, CheckResult::accepted},
      {AttemptEnd::refused, CheckResult::refused},
      {AttemptEnd::unreachable, CheckResult::unreachable},
      {AttemptEnd::noAnswer, CheckResult::noAnswer},
      {AttemptEnd::unknown, CheckResult::untried},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    CheckPacing pacing(1, 8);
    const Clock::time_point now{};
    ASSERT_EQ(pacing.next(now), 0u);
    EXPECT_EQ(pacing.ended(0, c.end, now), c.result);
    EXPECT_TRUE(pacing.finished());
  }
  EXPECT_TRUE(goesToProbe(CheckResult::untried));
  EXPECT_TRUE(goesToProbe(CheckResult::viaProxy));
  EXPECT_FALSE(goesToProbe(CheckResult::noAnswer));
}

// Addresses start in their order, never more than the limit at once, and a
// freed place is taken by the next one.
TEST(CheckPacing, KeepsTheLimitInFlight) {
  CheckPacing pacing(10, 4);
  const Clock::time_point now{};
  EXPECT_EQ(startAll(pacing, now), (std::vector<std::size_t>{0, 1, 2, 3}));
  pacing.ended(2, AttemptEnd::noAnswer, now);
  EXPECT_EQ(startAll(pacing, now), (std::vector<std::size_t>{4}));
  EXPECT_EQ(pacing.inFlight(), 4u);
}

// A local failure (a full neighbour table: ENOBUFS) is no answer from the
// address: it gives no result, the address is tried again before any new
// one once a pause is over, and fewer attempts are kept in flight.
TEST(CheckPacing, LocalShortageRetriesLaterWithFewerInFlight) {
  CheckPacing pacing(100, 64);
  Clock::time_point now{};
  ASSERT_EQ(startAll(pacing, now).size(), 64u);

  EXPECT_EQ(pacing.ended(40, AttemptEnd::localShortage, now), std::nullopt);
  // The rest of the same burst fails too; the limit is cut once for it.
  EXPECT_EQ(pacing.ended(41, AttemptEnd::localShortage, now), std::nullopt);
  EXPECT_EQ(pacing.limit(), 63u - 63u / 8);
  EXPECT_FALSE(pacing.finished());

  // Nothing starts during the pause, even with room under the limit.
  for (std::size_t i = 0; i < 12; ++i) pacing.ended(i, AttemptEnd::refused, now);
  EXPECT_LT(pacing.inFlight(), pacing.limit());
  ASSERT_TRUE(pacing.pausedUntil(now));
  EXPECT_EQ(pacing.next(now), std::nullopt);

  now = *pacing.pausedUntil(now);
  const auto restarted = startAll(pacing, now);
  ASSERT_GE(restarted.size(), 2u);
  EXPECT_EQ(restarted[0], 40u);
  EXPECT_EQ(restarted[1], 41u);
  EXPECT_EQ(pacing.ended(40, AttemptEnd::accepted, now), CheckResult::accepted);
}

// The pause doubles while local failures go on, up to its longest, and the
// limit never falls below one attempt.
TEST(CheckPacing, PauseGrowsAndLimitStaysPositive) {
  CheckPacing pacing(1, 4);
  Clock::time_point now{};
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(pacing.next(now), 0u) << i;
    pacing.ended(0, AttemptEnd::localShortage, now);
    const auto until = pacing.pausedUntil(now);
    ASSERT_TRUE(until);
    pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*until - now));
    now = *until;
    EXPECT_EQ(pacing.limit(), 1u);
  }
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms, 400ms, 800ms,
                                                             1000ms}));
}

// An address that only ever fails locally is handed on untried, so the
// probe decides, and the check ends.
TEST(CheckPacing, EndlessLocalFailuresLeaveTheAddressToTheProbe) {
  CheckPacing pacing(1, 1);
  Clock::time_point now{};
  std::optional<CheckResult> result;
  int attempts = 0;
  while (!result) {
    ASSERT_EQ(pacing.next(now), 0u);
    ++attempts;
    result = pacing.ended(0, AttemptEnd::localShortage, now);
    now += CheckPacing::kLongestPause;
  }
  EXPECT_EQ(*result, CheckResult::untried);
  EXPECT_EQ(attempts, CheckPacing::kLocalFailuresPerAddress);
  EXPECT_TRUE(pacing.finished());
}

}  // namespace
}  // namespace miner
