#include "cli/output.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace cli {
namespace {

scan::MinerRows twoRows() {
  scan::MinerRow a{"10.0.0.2",      "S1",           "SN2",
                  "02:00",         "202311171737", {"stratum+tcp://a:3333", "stratum+tcp://b:3333"},
                  {"w.2", "w.2b"}, "Yes",          "No"};
  scan::MinerRow b{"10.0.0.10", "Big, \"odd\" S9", "", "02:10", "202401020304", {}, {}, "No", "No"};
  return {a, b};
}

TEST(Output, TableLinesUpColumnsAndHidesControlCharacters) {
  scan::MinerRows rows = twoRows();
  rows[1].Sn = "evil\x1b]0;title\x07";
  // Each column is as wide as its widest value, plus two blanks.
  const std::string pools = "stratum+tcp://a:3333;stratum+tcp://b:3333";
  EXPECT_EQ(rowsTable(rows),
            "IP         TYPE           SN              MAC    VERSION       POOLS" +
                std::string(pools.size() - 5 + 2, ' ') +
                "WORKERS   PROTECT  ON\n"
                "10.0.0.2   S1             SN2             02:00  202311171737  " +
                pools +
                "  w.2;w.2b  Yes      No\n"
                "10.0.0.10  Big, \"odd\" S9  evil?]0;title?  02:10  202401020304  " +
                std::string(pools.size() + 2 + 8 + 2, ' ') + "No       No\n");
  EXPECT_EQ(rowsTable({}), "IP  TYPE  SN  MAC  VERSION  POOLS  WORKERS  PROTECT  ON\n");
}

TEST(Output, JsonIsWhatThePageReceives) {
  EXPECT_EQ(rowsJson({}), "[]\n");
  EXPECT_EQ(rowsJson(twoRows()),
            R"([{"ip":"10.0.0.2","miner_type":"S1","sn":"SN2","mac":"02:00",)"
            R"("version":"202311171737","pool":["stratum+tcp://a:3333","stratum+tcp://b:3333"],)"
            R"("user":["w.2","w.2b"],"support_protect":"Yes","protect_switch":"No"},)"
            R"({"ip":"10.0.0.10","miner_type":"Big, \"odd\" S9","sn":"","mac":"02:10",)"
            R"("version":"202401020304","pool":null,"user":null,)"
            R"("support_protect":"No","protect_switch":"No"}])"
            "\n");
}

TEST(Output, CsvQuotesOnlyWhatNeedsIt) {
  scan::MinerRows rows = twoRows();
  rows[0].Sn = " padded";
  rows[0].Mac = "two\nlines";
  EXPECT_EQ(rowsCsv(rows),
            "ip,miner_type,sn,mac,version,pool,user,support_protect,protect_switch\r\n"
            "10.0.0.2,S1,\" padded\",\"two\nlines\",202311171737,"
            "stratum+tcp://a:3333;stratum+tcp://b:3333,w.2;w.2b,Yes,No\r\n"
            "10.0.0.10,\"Big, \"\"odd\"\" S9\",,02:10,202401020304,,,No,No\r\n");
  EXPECT_EQ(rowsCsv({}),
            "ip,miner_type,sn,mac,version,pool,user,support_protect,protect_switch\r\n");
}

TEST(Output, ProgressAsPlainLinesOrABar) {
  std::string plain;
  {
    Progress p([&](std::string text) { plain += text; }, false, 30);
    for (std::size_t i = 1; i <= 30; ++i) p.update(i, i / 10);
    p.finish(3);
  }
  EXPECT_EQ(plain,
            "1/30 probed, 0 found\n4/30 probed, 0 found\n7/30 probed, 0 found\n"
            "10/30 probed, 1 found\n13/30 probed, 1 found\n16/30 probed, 1 found\n"
            "19/30 probed, 1 found\n22/30 probed, 2 found\n25/30 probed, 2 found\n"
            "28/30 probed, 2 found\n30/30 probed, 3 found\n");
  std::string bar;
  {
    Progress p([&](std::string text) { bar += text; }, true, 3);
    p.update(1, 0);
    p.finish(1);
  }
  EXPECT_EQ(bar,
            "\r[##########--------------------] 1/3 probed, 0 found"
            "\r[##############################] 3/3 probed, 1 found\n");
}

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  RedrawThrottle::Clock reader() {
    return [this] { return now; };
  }
};

TEST(Output, RedrawsAtMostTenTimesASecond) {
  using namespace std::chrono_literals;
  ManualClock clock;
  RedrawThrottle throttle(RedrawThrottle::kInterval, clock.reader());
  EXPECT_EQ(RedrawThrottle::kInterval, 100ms);
  const struct {
    std::chrono::milliseconds at;
    bool due;
  } steps[] = {{0ms, true},    {0ms, false},   {50ms, false},  {99ms, false}, {100ms, true},
               {150ms, false}, {250ms, true},  {349ms, false}, {1s, true},    {1s, false}};
  for (const auto& step : steps) {
    clock.now = std::chrono::steady_clock::time_point(step.at);
    EXPECT_EQ(throttle.due(), step.due) << step.at.count() << " ms";
  }
}

// A /16 answers far faster than a console redraws: within one interval the
// bar is drawn once, and the end is drawn whatever the clock says. Plain
// lines are few already and are never held back.
TEST(Output, ProgressBarFollowsTheThrottle) {
  using namespace std::chrono_literals;
  ManualClock clock;
  std::vector<std::string> bars;
  {
    Progress p([&](std::string text) { bars.push_back(std::move(text)); }, true, 65536,
               RedrawThrottle(RedrawThrottle::kInterval, clock.reader()));
    for (std::size_t i = 1; i <= 65536; ++i) {
      if (i == 30000) clock.now += 100ms;
      p.update(i, i / 100);
    }
    p.finish(655);
  }
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_TRUE(bars[0].ends_with("] 1/65536 probed, 0 found")) << bars[0];
  EXPECT_TRUE(bars[1].ends_with("] 30000/65536 probed, 300 found")) << bars[1];
  EXPECT_TRUE(bars[2].ends_with("] 65536/65536 probed, 655 found\n")) << bars[2];

  std::size_t plainLines = 0;
  {
    Progress p([&](std::string) { ++plainLines; }, false, 100,
               RedrawThrottle(RedrawThrottle::kInterval, clock.reader()));
    for (std::size_t i = 1; i <= 100; ++i) p.update(i, 0);
    p.finish(0);
  }
  EXPECT_EQ(plainLines, 11u);
}

TEST(Output, ResultLinesAndSummaries) {
  const MinerResult sent{"10.0.0.1",
                         "Fake S1",
                         Outcome::success,
                         "whole file sent",
                         Identity::of("02:00:00:00:00:01", "FAKE1"),
                         "",
                         "whole-file",
                         "ab12"};
  EXPECT_EQ(resultLine(sent),
            "10.0.0.1\tFake S1\tsuccess\twhole file sent\t02:00:00:00:00:01\tFAKE1\n");
  EXPECT_EQ(resultLine({"10.0.0.2", "", Outcome::failed, "bad\tthing\n", {"\x1b]0;x\x07", ""}}),
            "10.0.0.2\t-\tfailed\tbad?thing?\t?]0;x?\t-\n");
  // As JSON: every field under its key, the ones without a value null, the
  // miner's bytes escaped rather than replaced.
  EXPECT_EQ(
      resultJson(sent),
      R"({"ip":"10.0.0.1","mac":"02:00:00:00:00:01","sn":"FAKE1","model":"Fake S1",)"
      R"("image":"whole-file","sha256":"ab12","outcome":"success","reason":"whole file sent",)"
      R"("at":null})"
      "\n");
  EXPECT_EQ(
      resultJson({"10.0.0.2", "", Outcome::upgraded, "back\t", Identity{"m", ""}, "10.0.0.9"}),
      R"({"ip":"10.0.0.2","mac":"m","sn":null,"model":null,"image":null,"sha256":null,)"
      R"("outcome":"upgraded","reason":"back\t","at":"10.0.0.9"})"
      "\n");
  const std::vector<MinerResult> plain = {{"a", "", Outcome::success, ""},
                                          {"b", "", Outcome::failed, ""},
                                          {"c", "", Outcome::success, ""}};
  EXPECT_EQ(summaryLine(plain, false), "miners 3: 2 succeeded, 1 failed\n");
  const std::vector<MinerResult> verified = {{"a", "", Outcome::upgraded, ""},
                                             {"b", "", Outcome::unchanged, ""},
                                             {"c", "", Outcome::notBack, ""},
                                             {"d", "", Outcome::failed, ""},
                                             {"e", "", Outcome::upgraded, ""}};
  EXPECT_EQ(summaryLine(verified, true),
            "miners 5: 2 upgraded, 1 unchanged, 1 not back, 1 failed\n");
  EXPECT_EQ(summaryLine({}, false), "miners 0: 0 succeeded, 0 failed\n");
  const std::vector<MinerResult> resumed = {{"a", "", Outcome::alreadyUpgraded, ""},
                                            {"b", "", Outcome::repeated, ""},
                                            {"c", "", Outcome::unknown, ""},
                                            {"d", "", Outcome::notStarted, ""},
                                            {"e", "", Outcome::cut, ""},
                                            {"f", "", Outcome::upgraded, ""}};
  EXPECT_EQ(summaryLine(resumed, true),
            "miners 6: 1 upgraded, 0 unchanged, 0 not back, 0 failed, 1 already upgraded, 1 "
            "repeated, 1 unknown, 1 not started, 1 cut\n");
}

}  // namespace
}  // namespace cli
