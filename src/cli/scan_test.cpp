#include "cli/scan.hpp"

#include <gtest/gtest.h>

#include "app/page_view.hpp"
#include "app/refresh.hpp"
#include "app/view_expression.hpp"
#include "fake_miner.hpp"
#include "platform/power_holds.hpp"
#include "recording_page.hpp"
#include "recording_power.hpp"

// Addresses: 127.93.0.0/24.

namespace cli {
namespace {

using fake_miner::Reply;

// Miners of several kinds among addresses without any, so that the rows, the
// rows left out and their order all count.
std::vector<fake_miner::MinerConfig> farm() {
  std::vector<fake_miner::MinerConfig> miners;
  for (int last : {12, 3, 7, 200, 9})
    miners.push_back(fake_miner::defaultMiner("127.93.0." + std::to_string(last)));
  miners[1].replies["/cgi-bin/get_miner_conf.cgi"] = Reply{.body = R"({"pools":[]})"};
  miners[2].replies["/cgi-bin/pool_protect.cgi"] = Reply{.body = R"({"status":"error"})"};
  miners[3].replies["/cgi-bin/get_system_info.cgi"] =
      Reply{.body = R"({"system_filesystem_version":"2023-11-17"})"};                 // left out
  miners[4].replies["/cgi-bin/get_miner_conf.cgi"] = Reply{.body = "<html></html>"};  // left out
  return miners;
}

// The command-line scan lists exactly the rows the window's scan gives its
// miner table, whatever the number of probes at once.
TEST(CliScan, SameRowsAsTheWindowsScan) {
  fake_miner::FakeMiners miners(farm());
  testing_support::RecordingPage page;
  app::PageView view(page);
  app::refresh(view, {"127.93.0.1~127.93.0.254"});
  const std::string tablePush = page.expressions().at(page.expressions().size() - 3);

  std::vector<std::string> addresses;
  for (int i = 1; i <= 254; ++i) addresses.push_back("127.93.0." + std::to_string(i));
  // Each scan holds the machine awake from before its first request to
  // after its last: a machine that sleeps halfway finds the rest silent.
  testing_support::RecordingPower power([&miners] { return miners.requests().size(); });
  platform::ScopedProcessPower watched(power);
  for (std::size_t probes : {1u, 7u, 50u}) {
    SCOPED_TRACE(probes);
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    const ScanReport report = scanAddresses(
        addresses, {.probes = probes},
        [&](std::size_t probed, std::size_t found) { progress.emplace_back(probed, found); });
    const scan::MinerRows rows = report.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Ip, "127.93.0.3");
    EXPECT_EQ(rows[1].Ip, "127.93.0.7");
    EXPECT_EQ(rows[2].Ip, "127.93.0.12");
    EXPECT_EQ(tablePush,
              "window.miner_app.$children[0].upgradeComponent.tableData=" + app::rowsLiteral(rows));
    ASSERT_EQ(progress.size(), addresses.size());
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].first, i + 1) << "one call per address, counted up";
      if (i > 0) {
        EXPECT_GE(progress[i].second, progress[i - 1].second);
      }
    }
    EXPECT_EQ(progress.back().second, 3u);
    // Loopback refuses where no fake miner listens; .200 and .9 answer HTTP
    // without being miners.
    ASSERT_EQ(report.outcomes.size(), addresses.size());
    EXPECT_EQ(report.outcomes[199].status, scan::AddressStatus::notMiner);
    EXPECT_EQ(report.outcomes[8].status, scan::AddressStatus::notMiner);
    EXPECT_EQ(report.outcomes[2].status, scan::AddressStatus::miner);
    EXPECT_EQ(report.outcomes[0].status, scan::AddressStatus::refused);
  }
  const auto calls = power.calls();
  ASSERT_EQ(power.whats(), (std::vector<std::string>{"awake", "may sleep", "awake", "may sleep",
                                                     "awake", "may sleep"}));
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_LT(calls[i].seen, calls[i + 1].seen) << "no request while held, scan " << i / 2;
    if (i > 0) {
      EXPECT_EQ(calls[i].seen, calls[i - 1].seen) << "a request unheld before scan " << i / 2;
    }
  }
}

}  // namespace
}  // namespace cli
