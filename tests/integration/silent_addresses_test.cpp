// Scans on a network where, as on a farm's, most addresses hold nothing and
// nobody answers there: SYNs to them are dropped in a network namespace of
// the test's own. Such an address must not cost a miner its place, and a
// miner that accepts late must still be found.
// Addresses: 127.99.0.0/22 (inside the test's own network namespace).

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/refresh.hpp"
#include "fake_miner.hpp"
#include "private_network.hpp"
#include "recording_view.hpp"
#include "scan/checked_scan.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::PrivateNetwork;
using Calls = std::vector<std::string>;

// One scan meets a silent address, a refusing one, a miner whose SYNs are
// dropped for its first five seconds (the kernel's resend at about seven
// seconds gets through, well inside the check's ten) and an instant miner:
// both miners are found, and the dialog goes through the same pushes as ever.
TEST(SilentAddresses, TheWindowsScanFindsLateAndInstantMiners) {
  if (!PrivateNetwork::enter()) GTEST_SKIP() << "needs root and iptables";
  ASSERT_TRUE(PrivateNetwork::dropSyns("127.99.1.1"));  // silent
  ASSERT_TRUE(PrivateNetwork::dropSyns("127.99.1.3"));  // late miner
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.99.1.3"), fake_miner::defaultMiner("127.99.1.4")});
  std::jthread opener([] {
    std::this_thread::sleep_for(5s);  // after the resend at 3 s, before the one at 7 s
    PrivateNetwork::allowSyns("127.99.1.3");
  });

  testing_support::RecordingView view;
  app::refresh(view, {"127.99.1.1~127.99.1.4"});

  EXPECT_EQ(view.calls(),
            (Calls{"showButtons(false)", "showText(wait_scan)", "openDialog()", "showFoundCount(1)",
                   "showFoundCount(2)", "showRows(127.99.1.3 127.99.1.4)", "showButtons(true)",
                   "showScanTotal(2)"}));
  ASSERT_EQ(view.lastRows().size(), 2u);
  EXPECT_EQ(view.lastRows()[0].Ip, "127.99.1.3");
  EXPECT_EQ(view.lastRows()[1].Ip, "127.99.1.4");
  // The late miner answered every query, as the instant one did.
  EXPECT_EQ(miners.requests("127.99.1.3").size(), miners.requests("127.99.1.4").size());
}

// Closing the window abandons the checks of silent addresses at once: the
// scan does not wait out their limit.
TEST(SilentAddresses, AGoneWindowAbandonsTheChecks) {
  if (!PrivateNetwork::enter()) GTEST_SKIP() << "needs root and iptables";
  ASSERT_TRUE(PrivateNetwork::dropSyns("127.99.2.0/24"));
  testing_support::RecordingView view;
  std::jthread closer([&view] {
    std::this_thread::sleep_for(500ms);
    view.setGone();
  });
  const auto started = std::chrono::steady_clock::now();
  app::refresh(view, {"127.99.2.1~127.99.2.254"});
  // Waiting out the checks would take their limit, 10 s; abandoning them
  // takes about a tenth of a second after the window goes at 0.5 s. The
  // bound leaves a loaded machine eight seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
  EXPECT_EQ(view.calls(), (Calls{"showButtons(false)", "showText(wait_scan)", "openDialog()"}));
}

// Silent addresses never take a probe slot: with one slot, three silent
// addresses listed before a miner, the miner's outcome comes first, and the
// silent ones all come with the check's one limit (10 s), not one probe's
// limit after another (30 s and more).
TEST(SilentAddresses, SilentAddressesNeverWaitInTheProbeSlots) {
  if (!PrivateNetwork::enter()) GTEST_SKIP() << "needs root and iptables";
  ASSERT_TRUE(PrivateNetwork::dropSyns("127.99.3.1"));
  ASSERT_TRUE(PrivateNetwork::dropSyns("127.99.3.2"));
  ASSERT_TRUE(PrivateNetwork::dropSyns("127.99.3.3"));
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.99.3.4")});
  const std::vector<std::string> ips{"127.99.3.1", "127.99.3.2", "127.99.3.3", "127.99.3.4"};
  std::mutex mutex;
  std::vector<std::string> order;
  const auto started = std::chrono::steady_clock::now();
  scan::checkAndProbe(
      ips, scan::ScanLimits{1, 64}, [] { return false; },
      [&](std::size_t index, scan::ProbeOutcome outcome) {
        std::lock_guard lock(mutex);
        order.push_back(ips[index] + " " + scan::statusText(outcome.status));
      });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "127.99.3.4 miner");
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_TRUE(order[i].ends_with(" no answer")) << order[i];
  EXPECT_LT(took, 20s);
}

}  // namespace
