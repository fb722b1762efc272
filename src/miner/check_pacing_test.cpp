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
  EXPECT_EQ(pauses,
            (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms, 400ms, 800ms, 1000ms}));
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

namespace miner {
namespace {

using namespace std::chrono_literals;
using Clock = CheckPacing::Clock;

// Addresses on the link start at an even rate that keeps `atOnce` resolving
// (never all at once), and never more than `atOnce` are in flight; the
// addresses behind a gateway go ahead meanwhile.
TEST(CheckPacing, PacesTheLinkEvenlyAndLetsTheOthersBy) {
  // 0-5 and 8-9 on the link, 6 and 7 behind a gateway.
  const std::vector<bool> onLink{true, true, true, true, true, true, false, false, true, true};
  CheckPacing pacing(onLink, 100, LinkPacing{4, 400ms, 0ms});
  Clock::time_point now{};
  std::vector<std::pair<std::size_t, Clock::duration>> started;
  for (int step = 0; step < 60 && !pacing.finished(); ++step) {
    while (auto index = pacing.next(now)) started.emplace_back(*index, now - Clock::time_point{});
    EXPECT_LE(pacing.linkInFlight(), 4u);
    // Each link address ends 250 ms after it started; the others at once.
    for (auto& [index, at] : started) {
      if (!onLink[index] && at == now - Clock::time_point{})
        pacing.ended(index, AttemptEnd::refused, now);
    }
    now += 50ms;
    for (auto& [index, at] : started) {
      if (onLink[index] && now - Clock::time_point{} - at == 250ms) {
        pacing.ended(index, AttemptEnd::unreachable, now);
      }
    }
  }
  ASSERT_EQ(started.size(), 10u);
  // One start every 400 ms / 4 = 100 ms at most (the first ones may catch
  // up 20 ms), in the addresses' order; the gateway's addresses at once.
  std::vector<std::size_t> order;
  for (const auto& [index, at] : started) order.push_back(index);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 6, 7, 1, 2, 3, 4, 5, 8, 9}));
  Clock::duration previous = -1s;
  for (const auto& [index, at] : started) {
    if (!onLink[index]) {
      EXPECT_EQ(at, 0ms) << index;
      continue;
    }
    if (previous >= 0s) {
      EXPECT_GE(at - previous, 100ms) << index;
    }
    previous = at;
  }
  EXPECT_EQ(pacing.linkLimitReached(), 3u);  // each held 250 ms of the 400
  EXPECT_TRUE(pacing.finished());
}

// On the link, running out of time without the address ever resolving may be
// this machine's doing (a full neighbour table drops the attempt unseen): the
// address is tried again, more gently, and only its last try makes it no
// answer, one the check cannot vouch for. A host that resolved and stayed
// silent is no answer at once.
TEST(CheckPacing, UnresolvedOnTheLinkIsTriedAgainMoreGently) {
  CheckPacing pacing({true, true}, 100, LinkPacing{64, 3000ms, 0ms});
  Clock::time_point now{};
  ASSERT_EQ(pacing.next(now), 0u);
  now += 50ms;
  ASSERT_EQ(pacing.next(now), 1u);
  EXPECT_EQ(pacing.ended(1, AttemptEnd::noAnswer, now), CheckResult::noAnswer);

  std::vector<std::size_t> limits;
  for (int attempt = 1; attempt <= CheckPacing::kLinkTries; ++attempt) {
    now += 10s;
    const auto result = pacing.ended(0, AttemptEnd::unresolved, now);
    limits.push_back(pacing.linkLimit());
    if (attempt < CheckPacing::kLinkTries) {
      EXPECT_EQ(result, std::nullopt) << attempt;
      EXPECT_FALSE(pacing.finished());
      ASSERT_EQ(pacing.next(now), 0u) << attempt;
    } else {
      EXPECT_EQ(result, CheckResult::noAnswer);
    }
  }
  EXPECT_EQ(limits, (std::vector<std::size_t>{32, 16, 16}));
  EXPECT_EQ(pacing.unvouched(), 1u);
  EXPECT_TRUE(pacing.finished());
}

// A neighbour table that overflowed (someone else filled it) holds fewer
// attempts on the link from then on, cut once for one burst of overflows,
// and the limit grows back by one for every eight attempts that end in peace.
TEST(CheckPacing, AnOverflowingTableHoldsFewerOnTheLink) {
  CheckPacing pacing(std::vector<bool>(100, true), 100, LinkPacing{40, 400ms, 0ms});
  Clock::time_point now{};
  while (pacing.linkInFlight() < 40) {
    while (pacing.next(now)) {
    }
    now += 10ms;
  }
  pacing.tableOverflowed(now);
  EXPECT_EQ(pacing.linkLimit(), 30u);
  pacing.tableOverflowed(now + 100ms);
  EXPECT_EQ(pacing.linkLimit(), 30u);
  for (std::size_t i = 0; i < 20; ++i) pacing.ended(i, AttemptEnd::unreachable, now);
  EXPECT_EQ(pacing.linkLimit(), 30u + 20u / CheckPacing::kLinkRegrowth);
  for (int step = 0; step < 100; ++step) {
    while (pacing.next(now)) {
    }
    now += 10ms;
  }
  EXPECT_EQ(pacing.linkInFlight(), 32u);
}

// A host on the link that answered keeps its entry for the system's
// reachable time: it takes a place as an attempt does, so fewer start, at a
// slower pace, until its hold is over. An empty address's failed entry is
// collected at once and holds nothing.
TEST(CheckPacing, HostsThatAnsweredHoldTheirPlaces) {
  CheckPacing pacing(std::vector<bool>(100, true), 100, LinkPacing{10, 300ms, 1000ms});
  Clock::time_point now{};
  std::vector<std::size_t> started;
  while (started.size() < 10) {
    while (auto index = pacing.next(now)) started.push_back(*index);
    now += 10ms;
  }
  for (std::size_t i = 0; i < 4; ++i) pacing.ended(started[i], AttemptEnd::accepted, now);
  pacing.ended(started[4], AttemptEnd::refused, now);
  pacing.ended(started[5], AttemptEnd::unreachable, now);
  EXPECT_EQ(pacing.linkHeld(), 5u);
  // Room for one more (10 - 4 in flight - 5 held), and no more until the
  // holds end, 1 s after the answers.
  const auto answered = now;
  std::vector<Clock::time_point> startedAt;
  while (now < answered + 2s) {
    while (pacing.next(now)) startedAt.push_back(now);
    now += 10ms;
  }
  ASSERT_GE(startedAt.size(), 2u);
  EXPECT_LT(startedAt[0], answered + 50ms);
  EXPECT_GE(startedAt[1], answered + 1000ms);
  EXPECT_EQ(pacing.linkHeld(), 0u);
  EXPECT_EQ(pacing.linkInFlight(), 10u);
}

}  // namespace
}  // namespace miner
