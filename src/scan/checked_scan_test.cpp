#include "scan/checked_scan.hpp"

#include <gtest/gtest.h>

#include "miner/check_pacing.hpp"

namespace scan {
namespace {

using namespace std::chrono_literals;

// The summary of a check on the link whose addresses ended as `ends` say,
// counted by the pacing itself; each address that never resolves is ended
// that way on every try.
miner::CheckSummary summaryOf(const std::vector<miner::AttemptEnd>& ends) {
  miner::CheckPacing pacing(std::vector<bool>(ends.size(), true), 100,
                            miner::LinkPacing{64, 3000ms, 0ms});
  miner::CheckPacing::Clock::time_point now{};
  while (!pacing.finished()) {
    now += 10s;
    std::vector<std::size_t> started;
    while (auto index = pacing.next(now)) started.push_back(*index);
    for (std::size_t index : started) pacing.ended(index, ends[index], now);
  }
  miner::CheckSummary summary;
  summary.onLink = ends.size();
  summary.neighbourLimit = 1024;
  summary.limitReported = true;
  summary.linkAtOnce = pacing.linkLimitReached();
  summary.unvouched = pacing.unvouched();
  summary.tableOverflows = 7;
  return summary;
}

// The scan says in one line that it cannot vouch for its result exactly when
// some addresses on the link never resolved, also after the gentler tries,
// and how many; a clean scan says only how the link was paced, and a scan
// that met no address on the link says nothing.
TEST(LinkPacingLines, SayWhenTheScanCannotVouchForItsResult) {
  using miner::AttemptEnd;
  const auto unsureSummary = summaryOf({AttemptEnd::unresolved, AttemptEnd::accepted,
                                        AttemptEnd::unresolved, AttemptEnd::unreachable});
  ASSERT_EQ(unsureSummary.unvouched, 2u);
  const auto unsure = linkPacingLines(unsureSummary);
  ASSERT_EQ(unsure.size(), 2u);
  EXPECT_EQ(unsure[0], "scan: 4 addresses on the local link, at most " +
                           std::to_string(unsureSummary.linkAtOnce) +
                           " resolving at once (neighbour table of 1024 entries)");
  EXPECT_EQ(unsure[1].rfind("scan: not sure of 2 addresses on the local link: ", 0), 0u)
      << unsure[1];
  EXPECT_NE(unsure[1].find("refused 7 entries"), std::string::npos) << unsure[1];

  const auto clean = linkPacingLines(
      summaryOf({AttemptEnd::accepted, AttemptEnd::unreachable, AttemptEnd::noAnswer}));
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].find("not sure"), std::string::npos) << clean[0];

  miner::CheckSummary assumed = summaryOf({AttemptEnd::unreachable});
  assumed.limitReported = false;
  assumed.neighbourLimit = 256;
  EXPECT_EQ(linkPacingLines(assumed),
            std::vector<std::string>{"scan: 1 addresses on the local link, at most 1 resolving "
                                     "at once (neighbour table of 256 entries, assumed)"});

  EXPECT_TRUE(linkPacingLines(miner::CheckSummary{}).empty());
}

}  // namespace
}  // namespace scan
