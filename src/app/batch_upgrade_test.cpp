#include "app/batch_upgrade.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "diagnostics/diagnostics.hpp"
#include "fake_miner.hpp"
#include "file_contents.hpp"
#include "platform/power_holds.hpp"
#include "platform/utf8_path.hpp"
#include "recording_power.hpp"
#include "recording_view.hpp"
#include "working_folder.hpp"

namespace app {
namespace {

using fake_miner::Reply;

const BatchOptions kQuick{std::chrono::milliseconds(10)};

std::string counts(const std::string& head, int success, int fail) {
  return "showUpgradeCounts(" + head + ", " + std::to_string(success) + ", " +
         std::to_string(fail) + ")";
}

const std::vector<std::string> kOpening = {"showButtons(false)", "showText(wait_upgrade)",
                                           "openDialog()"};

class BatchUpgradeTest : public testing_support::WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    // A single-image firmware: 2048 bytes or more, first byte 0xAB.
    image_ = std::string(4096, 'f');
    image_[0] = '\xAB';
    std::ofstream("fw.qzv", std::ios::binary) << image_;
  }
  static std::vector<std::string> paths(const fake_miner::FakeMiners& miners,
                                        const std::string& address) {
    std::vector<std::string> out;
    for (const auto& r : miners.requests(address)) {
      if (r.authorized) out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  std::string image_;
};

TEST_F(BatchUpgradeTest, UpgradesOneAfterAnotherWithRunningAndFinalCounts) {
  auto bad = fake_miner::defaultMiner("127.30.3.2");
  bad.replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U001"})"};
  // Its suffix switch fails too: reported, not counted.
  Reply closing;
  closing.behaviour = fake_miner::Behaviour::closeAtOnce;
  bad.replies["/cgi-bin/set_miner_conf.cgi"] = closing;
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.30.3.1"), bad, fake_miner::defaultMiner("127.30.3.3")});
  testing_support::RecordingView page;
  const auto log = diagnostics::startLog(std::filesystem::current_path() / "run.log");
  ASSERT_TRUE(log);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  upgrade_firmware(page, {"127.30.3.1", "127.30.3.2", "127.30.3.3"}, "fw.qzv", true, true, kQuick);
  std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  diagnostics::endLog();

  // Each row learns its outcome as it comes; the failed miner is listed with
  // its reason and the log before the buttons show, and the log holds the
  // line that names it.
  auto expected = kOpening;
  expected.push_back("showUpgradeWaiting(127.30.3.1 127.30.3.2 127.30.3.3)");
  expected.push_back("showUpgradeOutcome(127.30.3.1, uploading)");
  expected.push_back("showUpgradeOutcome(127.30.3.1, upgraded)");
  expected.push_back(counts("wait_upgrade", 1, 0));
  expected.push_back("showUpgradeOutcome(127.30.3.2, uploading)");
  expected.push_back("showUpgradeOutcome(127.30.3.2, failed, respond format error)");
  expected.push_back(counts("wait_upgrade", 1, 1));
  expected.push_back("showUpgradeOutcome(127.30.3.3, uploading)");
  expected.push_back("showUpgradeOutcome(127.30.3.3, upgraded)");
  expected.push_back(counts("wait_upgrade", 2, 1));
  expected.push_back("showFailedMiners(127.30.3.2: respond format error; log " +
                     platform::utf8FromPath(*log) + ")");
  expected.push_back("showButtons(true)");
  expected.push_back(counts("upgrade_completed", 2, 1));
  EXPECT_EQ(page.calls(), expected);
  EXPECT_NE(testing_support::fileContents(*log).find(
                " upgrade: 127.30.3.2 failed: respond format error\n"),
            std::string::npos);

  // The suffix is switched on for every miner, also the one whose upload failed.
  for (const char* address : {"127.30.3.1", "127.30.3.2", "127.30.3.3"}) {
    EXPECT_EQ(paths(miners, address),
              (std::vector<std::string>{"GET /cgi-bin/miner_type.cgi", "POST /cgi-bin/upgrade.cgi",
                                        "POST /cgi-bin/set_miner_conf.cgi"}))
        << address;
    auto requests = miners.requests(address);
    EXPECT_EQ(requests.back().body, R"({"veltrane-user-ip-cat":"1"})");
    for (const auto& r : requests) {
      if (r.authorized && r.form) {
        EXPECT_EQ(r.formContent(), image_);
        EXPECT_EQ(r.form->filename, "fw.qzv");
      }
    }
  }
  EXPECT_EQ(out.substr(0, out.find('\n')), "get checkbox:%d true");
  EXPECT_NE(out.find("respond format error\n"), std::string::npos) << out;
  // Each suffix switch leaves its reply, or its failure and an empty line.
  const std::string switched = R"({"stats":"success","code":"M000","msg":"OK!"})"
                               "\n";
  EXPECT_NE(out.find(switched), std::string::npos) << out;
  EXPECT_NE(out.find(switched, out.find(switched) + 1), std::string::npos) << out;
  EXPECT_NE(
      out.find("set miner config failed: POST \"http://127.30.3.2/cgi-bin/set_miner_conf.cgi\": "
               "Empty reply from server\n\n"),
      std::string::npos)
      << out;
}

// Sleep, log-off or shut-down in the middle would cut a miner off half-way
// through taking its firmware: the batch holds the machine awake and names
// the upload to a log-off, from before its first request to after its last.
TEST_F(BatchUpgradeTest, HoldsTheMachineAndNamesTheUploadWhileItRuns) {
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.30.3.41"), fake_miner::defaultMiner("127.30.3.42")});
  testing_support::RecordingPower power([&miners] { return miners.requests().size(); });
  platform::ScopedProcessPower watched(power);
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.30.3.41", "127.30.3.42"}, "fw.qzv", false, false, kQuick);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(page.calls().back(), counts("upgrade_completed", 2, 0));
  const std::size_t all = miners.requests().size();
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(power.calls(), (std::vector<testing_support::RecordingPower::Call>{
                               {self, "awake", 0},
                               {self, "reason: Uploading firmware to 2 miners", 0},
                               {self, "reason: ", all},
                               {self, "may sleep", all}}));
}

TEST_F(BatchUpgradeTest, ClearingTheConfigurationUsesTheClearEndpointAndNoSuffix) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.3.11")});
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.30.3.11"}, "fw.qzv", false, true, kQuick);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "get checkbox:%d false\n");
  EXPECT_EQ(
      paths(miners, "127.30.3.11"),
      (std::vector<std::string>{"GET /cgi-bin/miner_type.cgi", "POST /cgi-bin/upgrade_clear.cgi"}));
  EXPECT_EQ(page.calls().back(), counts("upgrade_completed", 1, 0));
}

// A miner that answers the upload with a message in GBK has taken the
// firmware: its stats and code say so.
TEST_F(BatchUpgradeTest, AnAnswerWithTextThatIsNotUnicodeCountsAsSuccess) {
  auto gbk = fake_miner::defaultMiner("127.70.2.1");
  gbk.replies["/cgi-bin/upgrade.cgi"] =
      Reply{.body = "{\"stats\":\"success\",\"code\":\"U000\",\"msg\":\"\xC9\xFD\xBC\xB6\"}"};
  auto surrogate = fake_miner::defaultMiner("127.70.2.2");
  surrogate.replies["/cgi-bin/upgrade.cgi"] =
      Reply{.body = R"({"stats":"success","code":"U000","msg":"\udc00 done"})"};
  fake_miner::FakeMiners miners({gbk, surrogate});
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.70.2.1", "127.70.2.2"}, "fw.qzv", true, false, kQuick);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Without a failure there is nothing to list.
  auto expected = kOpening;
  expected.push_back("showUpgradeWaiting(127.70.2.1 127.70.2.2)");
  expected.push_back("showUpgradeOutcome(127.70.2.1, uploading)");
  expected.push_back("showUpgradeOutcome(127.70.2.1, upgraded)");
  expected.push_back(counts("wait_upgrade", 1, 0));
  expected.push_back("showUpgradeOutcome(127.70.2.2, uploading)");
  expected.push_back("showUpgradeOutcome(127.70.2.2, upgraded)");
  expected.push_back(counts("wait_upgrade", 2, 0));
  expected.push_back("showButtons(true)");
  expected.push_back(counts("upgrade_completed", 2, 0));
  EXPECT_EQ(page.calls(), expected) << out;
}

TEST_F(BatchUpgradeTest, AFailureWithoutALogIsListedWithoutAPath) {
  auto bad = fake_miner::defaultMiner("127.30.3.41");
  bad.replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U001"})"};
  fake_miner::FakeMiners miners({bad});
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.30.3.41"}, "fw.qzv", true, false, kQuick);
  ::testing::internal::GetCapturedStdout();
  const auto calls = page.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "showFailedMiners(127.30.3.41: respond format error; log )");
}

TEST_F(BatchUpgradeTest, NoMinersReportsZeroAndZero) {
  testing_support::RecordingView page;
  upgrade_firmware(page, {}, "fw.qzv", true, true, kQuick);
  auto expected = kOpening;
  expected.push_back("showButtons(true)");
  expected.push_back(counts("upgrade_completed", 0, 0));
  EXPECT_EQ(page.calls(), expected);
}

TEST_F(BatchUpgradeTest, AFileThatCannotBeOfferedContactsNoMiner) {
  std::filesystem::create_directory("sub");
  std::ofstream("sub/inner.qzv") << image_;
  std::filesystem::create_symlink("fw.qzv", "link.qzv");
  std::filesystem::create_directory("dir.qzv");
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.3.21")});
  auto expected = kOpening;
  expected.push_back("showButtons(true)");
  expected.push_back("showText(firmware_type_err)");
  expected.push_back("openDialog()");
  for (const std::string name :
       {"missing.qzv", "", ".", "..", "sub/inner.qzv", "../fw.qzv", "link.qzv", "dir.qzv"}) {
    testing_support::RecordingView page;
    ::testing::internal::CaptureStdout();
    upgrade_firmware(page, {"127.30.3.21"}, name, true, true, kQuick);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(page.calls(), expected) << name;
  }
  EXPECT_TRUE(miners.requests().empty());
}

TEST_F(BatchUpgradeTest, AGoneWindowStartsNoFurtherMiner) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.3.31")});
  testing_support::RecordingView page;
  page.setGone();
  upgrade_firmware(page, {"127.30.3.31", "127.30.3.32"}, "fw.qzv", true, false, kQuick);
  EXPECT_TRUE(miners.requests().empty());
}

}  // namespace
}  // namespace app
