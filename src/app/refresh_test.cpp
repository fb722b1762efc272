#include "app/refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/view_expression.hpp"
#include "fake_miner.hpp"
#include "platform/power_holds.hpp"
#include "process_state.hpp"
#include "recording_power.hpp"
#include "recording_view.hpp"

namespace app {
namespace {

using fake_miner::MinerConfig;
using fake_miner::Reply;

using testing_support::RecordingView;
using Calls = std::vector<std::string>;

const Calls kOpening = {"showButtons(false)", "showText(wait_scan)", "openDialog()"};

// The rows of the table push, as the page receives them.
std::string tablePush(const RecordingView& view) { return rowsLiteral(view.lastRows()); }

MinerConfig miner(const std::string& address, const std::string& systemInfo,
                  const std::string& conf, const std::string& protect) {
  MinerConfig m = fake_miner::defaultMiner(address);
  m.replies["/cgi-bin/get_system_info.cgi"] = Reply{.body = systemInfo};
  m.replies["/cgi-bin/get_miner_conf.cgi"] = Reply{.body = conf};
  m.replies["/cgi-bin/pool_protect.cgi"] = Reply{.body = protect};
  return m;
}

std::string systemInfo(const std::string& type, const std::string& sn, const std::string& built) {
  return "{\"minertype\":\"" + type + "\",\"macaddr\":\"02:00:00:00:00:" + sn +
         "\",\"serinum\":\"SN" + sn + "\",\"system_filesystem_version\":\"" + built + "\"}";
}

const std::string kBuilt = "Fri Nov 17 17:37:49 CST 2023";
const std::string kTwoPools = R"({"pools":[{"url":"stratum+tcp://a:3333","user":"w.1","pass":"x"},)"
                              R"({"url":"stratum+tcp://b:3333","user":"w.2","pass":"x"}]})";
const std::string kHtml = "<html><body>404 Not Found</body></html>";

TEST(ScanTest, AnEmptyListAsksForARangeAndProbesNothing) {
  RecordingView view;
  refresh(view, {});
  EXPECT_EQ(view.calls(), (Calls{"showButtons(true)", "showText(add_ip)", "openDialog()"}));
}

TEST(ScanTest, ListsTheMinersThatAnswerSortedWithRunningAndFinalCounts) {
  fake_miner::FakeMiners miners({
      miner("127.30.1.10", systemInfo("T2", "10", "Tue Nov  7 09:05:00 UTC 2023"),
            R"({"pools":[]})", R"({"status":"error"})"),
      miner("127.30.1.2", systemInfo("T1", "2", kBuilt), kTwoPools, R"({"status":"success"})"),
      miner("127.30.1.3", systemInfo("T1", "3", kBuilt), "{}", R"({"status":""})"),
      // Build time in another form: left out.
      miner("127.30.1.11", systemInfo("T1", "11", "2023-11-17 17:37:49"), kTwoPools, "{}"),
      // System information that is an HTML page: left out.
      miner("127.30.1.12", kHtml, kTwoPools, "{}"),
      // Pool protection query failing: listed with No and No.
      miner("127.30.1.13", systemInfo("T3", "13", kBuilt), kTwoPools, kHtml),
      // Pool configuration that cannot be read: left out.
      miner("127.30.1.14", systemInfo("T1", "14", kBuilt), kHtml, "{}"),
  });
  RecordingView view;
  refresh(view, {"127.30.1.2~127.30.1.14"});

  Calls expected = kOpening;
  for (int n = 1; n <= 4; ++n) expected.push_back("showFoundCount(" + std::to_string(n) + ")");
  expected.insert(expected.end(), {"showRows(127.30.1.2 127.30.1.3 127.30.1.10 127.30.1.13)",
                                   "showButtons(true)", "showScanTotal(4)"});
  EXPECT_EQ(view.calls(), expected);
  EXPECT_EQ(
      tablePush(view),
      std::string("[") +
          R"({"ip":"127.30.1.2","miner_type":"T1","sn":"SN2","mac":"02:00:00:00:00:2",)"
          R"("version":"202311171737","pool":["stratum+tcp://a:3333","stratum+tcp://b:3333"],)"
          R"("user":["w.1","w.2"],"support_protect":"Yes","protect_switch":"Yes"},)"
          R"({"ip":"127.30.1.3","miner_type":"T1","sn":"SN3","mac":"02:00:00:00:00:3",)"
          R"("version":"202311171737","pool":null,"user":null,)"
          R"("support_protect":"Yes","protect_switch":"No"},)"
          R"({"ip":"127.30.1.10","miner_type":"T2","sn":"SN10","mac":"02:00:00:00:00:10",)"
          R"("version":"202311070905","pool":null,"user":null,)"
          R"("support_protect":"No","protect_switch":"No"},)"
          R"({"ip":"127.30.1.13","miner_type":"T3","sn":"SN13","mac":"02:00:00:00:00:13",)"
          R"("version":"202311171737","pool":["stratum+tcp://a:3333","stratum+tcp://b:3333"],)"
          R"("user":["w.1","w.2"],"support_protect":"No","protect_switch":"No"}])");
}

// Parts typed with leading zeros, as the page allows: "030" is thirty and
// "010" ten, so the scan reaches 127.30.10.1, not the host an octal reading
// would name (24 and 8), and the row keeps the address as it was typed.
TEST(ScanTest, AnEntryWithLeadingZerosReachesTheMinersItNames) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.10.1")});
  RecordingView view;
  refresh(view, {"127.030.010.1~127.030.010.2"});
  ASSERT_FALSE(view.calls().empty());
  EXPECT_EQ(view.calls().back(), "showScanTotal(1)");
  EXPECT_NE(tablePush(view).find(R"("ip":"127.030.010.1")"), std::string::npos)
      << tablePush(view);
  EXPECT_FALSE(miners.requests("127.30.10.1").empty());
}

TEST(ScanTest, ValuesFromMinersReachThePageAsInertText) {
  fake_miner::FakeMiners miners({miner(
      "127.30.4.1",
      R"({"minertype":"</script><script>alert(1)</script>","macaddr":"a\"b\\c","serinum":"x\u2028y",)"
      R"("system_filesystem_version":"Fri Nov 17 17:37:49 CST 2023"})",
      R"({"pools":[{"url":"';window.hacked=1;'","user":"\"+1+\""}]})", "{}")});
  RecordingView view;
  refresh(view, {"127.30.4.1~127.30.4.1"});
  ASSERT_EQ(view.calls().size(), 7u);
  EXPECT_EQ(
      tablePush(view),
      std::string("[") +
          R"({"ip":"127.30.4.1","miner_type":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e",)"
          R"("sn":"x\u2028y","mac":"a\"b\\c","version":"202311171737",)"
          R"("pool":["';window.hacked=1;'"],"user":["\"+1+\""],)"
          R"("support_protect":"Yes","protect_switch":"No"}])");
}

// Worker and host names in GBK, or with half an escaped surrogate pair, are
// common on miners sold in China; such a miner is listed all the same, its
// bad bytes shown as U+FFFD.
TEST(ScanTest, MinersWithTextThatIsNotUnicodeAreListed) {
  const std::string gbkWorker = "\xBF\xF3\xBB\xFA.01";  // "矿机.01" in GBK
  const std::string kFFFD = "\xEF\xBF\xBD";
  fake_miner::FakeMiners miners({
      miner("127.70.1.1", systemInfo("T1", "1", kBuilt),
            R"({"pools":[{"url":"stratum+tcp://a:3333","user":")" + gbkWorker + R"("}]})", "{}"),
      miner("127.70.1.2",
            R"({"minertype":"T2","hostname":"h\ud800","serinum":"SN2","macaddr":"m2",)"
            R"("system_filesystem_version":")" +
                kBuilt + R"("})",
            R"({"pools":[{"url":"stratum+tcp://b:3333","user":"\udc00w"}]})", "{}"),
  });
  RecordingView view;
  refresh(view, {"127.70.1.1~127.70.1.2"});
  ASSERT_EQ(view.calls().size(), 3u + 2u + 3u);
  EXPECT_EQ(view.calls().back(), "showScanTotal(2)");
  EXPECT_EQ(tablePush(view),
            std::string("[") +
                R"({"ip":"127.70.1.1","miner_type":"T1","sn":"SN1","mac":"02:00:00:00:00:1",)"
                R"("version":"202311171737","pool":["stratum+tcp://a:3333"],"user":[")" +
                kFFFD + kFFFD + kFFFD +
                R"(.01"],"support_protect":"Yes","protect_switch":"No"},)"
                R"({"ip":"127.70.1.2","miner_type":"T2","sn":"SN2","mac":"m2",)"
                R"("version":"202311171737","pool":["stratum+tcp://b:3333"],"user":[")" +
                kFFFD + R"(w"],"support_protect":"Yes","protect_switch":"No"}])");
}

TEST(ScanTest, NoMinerFoundGivesANullTableAndZero) {
  RecordingView view;
  // Nothing listens in this block; an entry whose end lies below its start adds nothing.
  refresh(view, {"127.30.5.9~127.30.5.3", "127.30.5.1~127.30.5.2"});
  Calls expected = kOpening;
  expected.insert(expected.end(), {"showRows()", "showButtons(true)", "showScanTotal(0)"});
  EXPECT_EQ(view.calls(), expected);
  EXPECT_EQ(tablePush(view), "null");
}

TEST(ScanTest, ProbesEveryAddressWithAtMostFiftyAtOnce) {
  // 120 miners whose system information takes 2 s and is unreadable, so
  // each probe is one request long and its slot is held almost wholly inside
  // the miner. The miners see at most fifty requests at once: no bound would
  // show up to 120. A loaded or instrumented build (ThreadSanitizer on two
  // busy cores) may start the probes of a round slowly; 2 s leaves it time
  // to start thirty before the first end, and the lower bound only tells
  // fifty slots from thirty or fewer. They ask for no
  // credentials: a challenged exchange is still being closed in the miner
  // while its probe sends the answer, which the count would take for a
  // fifty-first probe.
  std::vector<MinerConfig> configs;
  for (int i = 1; i <= 120; ++i) {
    MinerConfig m = fake_miner::defaultMiner("127.30.2." + std::to_string(i));
    m.auth = fake_miner::AuthMode::none;
    m.replies["/cgi-bin/get_system_info.cgi"] = Reply{.body = kHtml};
    m.delay = std::chrono::seconds(2);
    configs.push_back(m);
  }
  fake_miner::Options options;
  options.keepBodies = false;
  fake_miner::FakeMiners miners(configs, options);
  RecordingView view;
  refresh(view, {"127.30.2.1~127.30.2.120"});

  EXPECT_LE(miners.peakRequests(), 50u);
  EXPECT_GT(miners.peakRequests(), 30u);
  for (int i = 1; i <= 120; ++i) {
    std::string address = "127.30.2." + std::to_string(i);
    EXPECT_EQ(miners.requests(address).size(), 1u) << address;
  }
  EXPECT_EQ(view.calls().back(), "showScanTotal(0)");
}

// A machine that sleeps mid-scan finds the rest of the farm silent: the
// scan holds it awake from before its first request to after its last.
TEST(ScanTest, HoldsTheMachineAwakeWhileItProbes) {
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.30.7.1"), fake_miner::defaultMiner("127.30.7.2")});
  testing_support::RecordingPower power([&miners] { return miners.requests().size(); });
  platform::ScopedProcessPower watched(power);
  RecordingView view;
  refresh(view, {"127.30.7.1~127.30.7.3"});
  EXPECT_EQ(view.calls().back(), "showScanTotal(2)");
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(power.calls(), (std::vector<testing_support::RecordingPower::Call>{
                               {self, "awake", 0}, {self, "may sleep", miners.requests().size()}}));
}

TEST(ScanTest, AGoneWindowStartsNoProbe) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.6.1")});
  RecordingView view;
  view.setGone();
  refresh(view, {"127.30.6.1~127.30.6.1"});
  EXPECT_TRUE(miners.requests().empty());
  EXPECT_EQ(view.calls(), kOpening);
}

// Closing the window must not wait for silent miners: the probes under way
// give up their exchanges, and the scan returns without pushing its result.
TEST(ScanTest, AWindowGoneMidScanAbandonsTheProbesUnderWay) {
  std::vector<MinerConfig> configs;
  for (int i = 1; i <= 3; ++i) {
    MinerConfig m = fake_miner::defaultMiner("127.75.3." + std::to_string(i));
    m.delay = std::chrono::seconds(60);
    configs.push_back(m);
  }
  fake_miner::FakeMiners miners(configs);
  RecordingView view;
  std::jthread closer([&view, &miners] {
    // Gone once every probe is waiting inside its miner.
    testing_support::eventually([&miners] { return miners.requests().size() == 3; });
    view.setGone();
  });
  auto start = std::chrono::steady_clock::now();
  refresh(view, {"127.75.3.1~127.75.3.3"});
  auto elapsed = std::chrono::steady_clock::now() - start;

  // The miners answer only after 60 s; half of that leaves a loaded machine
  // ample time while still telling an abandoned probe from a waiting one.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(miners.requests().size(), 3u);
  EXPECT_EQ(view.calls(), kOpening);
}

}  // namespace
}  // namespace app
