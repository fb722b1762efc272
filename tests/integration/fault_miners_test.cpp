// The scan and the batch upgrade against miners that misbehave, each in one
// way, mixed with good ones: the real handlers, the real device client and
// real servers on loopback. Every misbehaving miner must fail within the
// device client's time limits, and none may hide or spoil a good one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch_upgrade.hpp"
#include "app/page_view.hpp"
#include "app/refresh.hpp"
#include "fake_miner.hpp"
#include "miner/http.hpp"
#include "recording_page.hpp"
#include "test_folder.hpp"

namespace {

using fake_miner::AuthMode;
using fake_miner::Behaviour;
using fake_miner::MinerConfig;
using fake_miner::Reply;
using namespace std::chrono_literals;

const std::string kView = "window.miner_app.$children[0].upgradeComponent";

// One way of misbehaving: a reply behaviour on the paths a test chooses, or
// an authentication mode for every request.
struct Fault {
  std::string name;
  Behaviour behaviour = Behaviour::normal;
  AuthMode auth = AuthMode::digest;
};

const std::vector<Fault> kFaults = {
    {"hang after headers", Behaviour::hangAfterHeaders},
    {"reset mid-body", Behaviour::resetMidBody},
    {"endless body", Behaviour::endlessBody},
    {"garbage instead of HTTP", Behaviour::garbage},
    {"50 MB of JSON", Behaviour::hugeBody},
    {"401 without challenge", Behaviour::normal, AuthMode::noChallenge},
    {"401 to every authorization", Behaviour::normal, AuthMode::rejectAll},
    {"one byte per second", Behaviour::oneBytePerSecond},
    {"close at once", Behaviour::closeAtOnce},
};

// A default miner misbehaving as `fault` says, its behaviour on `path`.
MinerConfig faulty(const std::string& address, const Fault& fault, const std::string& path) {
  MinerConfig m = fake_miner::defaultMiner(address);
  m.auth = fault.auth;
  m.replies[path].behaviour = fault.behaviour;
  return m;
}

std::string goodRow(int last) {
  const std::string n = std::to_string(last);
  return R"({"ip":"127.50.1.)" + n + R"(","miner_type":"Fake S1","sn":"FAKE)" + n +
         R"(","mac":"02:00:00:00:00:)" + n +
         R"(","version":"202311171737","pool":["stratum+tcp://pool.invalid:3333",)"
         R"("stratum+tcp://backup.invalid:3333"],"user":["farm.)" +
         n + R"(","farm.)" + n + R"(b"],"support_protect":"Yes","protect_switch":"Yes"})";
}

TEST(FaultMinersTest, AScanEndsWithinTheTimeLimitsAndListsOnlyTheGoodMiners) {
  // 127.50.1.1-9 misbehave at the first query (system information), 127.50.2.x
  // at the second (pool configuration), after a good first answer. Two good
  // miners sit between them. The 50 MB reply is valid JSON, a legitimate
  // answer for the pool configuration, so it misbehaves only in the first block.
  std::vector<MinerConfig> configs;
  std::vector<std::string> names;
  for (size_t i = 0; i < kFaults.size(); ++i) {
    const std::string address = "127.50.1." + std::to_string(i + 1);
    configs.push_back(faulty(address, kFaults[i], "/cgi-bin/get_system_info.cgi"));
    names.push_back(address + " " + kFaults[i].name + " (system information)");
    if (kFaults[i].auth != AuthMode::digest || kFaults[i].behaviour == Behaviour::hugeBody)
      continue;
    const std::string second = "127.50.2." + std::to_string(i + 1);
    configs.push_back(faulty(second, kFaults[i], "/cgi-bin/get_miner_conf.cgi"));
    names.push_back(second + " " + kFaults[i].name + " (pool configuration)");
  }
  configs.push_back(fake_miner::defaultMiner("127.50.1.10"));
  configs.push_back(fake_miner::defaultMiner("127.50.1.11"));
  fake_miner::Options options;
  options.keepBodies = false;
  fake_miner::FakeMiners miners(configs, options);

  testing_support::RecordingPage page;

  app::PageView view(page);
  const auto start = std::chrono::steady_clock::now();
  app::refresh(view, {"127.50.1.1~127.50.1.11", "127.50.2.1~127.50.2.9"});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // Every probe runs at once; the slowest waits out one 10 s exchange after a
  // quick challenge (about 13 s here when the machine is idle). Without the
  // exchange limits the hang would never end and one byte per second would
  // take minutes; the bound leaves room for sanitizer builds on a busy machine.
  EXPECT_LT(elapsed, 100s) << std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();

  const auto pushes = page.expressions();
  ASSERT_EQ(pushes.size(), 3u + 2u + 3u);
  EXPECT_EQ(pushes[5], kView + ".tableData=[" + goodRow(10) + "," + goodRow(11) + "]");
  EXPECT_EQ(pushes[7], kView + ".dialog_text = " + kView + ".$t('message.scan_over')+\"(2)\"");

  // Each misbehaving miner was actually reached at the query that misbehaves.
  for (size_t i = 0; i < configs.size() - 2; ++i) {
    const std::string& address = configs[i].address;
    const std::string path = address.starts_with("127.50.1.") ? "/cgi-bin/get_system_info.cgi"
                                                              : "/cgi-bin/get_miner_conf.cgi";
    bool reached = false;
    for (const auto& r : miners.requests(address)) reached = reached || r.target == path;
    EXPECT_TRUE(reached) << names[i];
  }
}

class FaultUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = testing_support::testFolder("fault_upgrade");
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    image_ = std::string(4096, 'f');  // a plain single image: first byte 0xAB
    image_[0] = '\xAB';
    std::ofstream("fw.qzv", std::ios::binary) << image_;
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
  std::string image_;
};

std::string counts(const std::string& head, int success, int fail) {
  return kView + ".dialog_text = " + kView + ".$t('message." + head + "')+\", \"+" + kView +
         ".$t('message.upgrade_success')+\"(" + std::to_string(success) + "), \"+" + kView +
         ".$t('message.upgrade_fail')+\"(" + std::to_string(fail) + ")\"";
}

TEST_F(FaultUpgradeTest, EachMisbehavingMinerCountsAsFailedAndTheRestAreUpgraded) {
  // Misbehaviour in the upload's answer, except for the two that would only
  // end at the upload's 180 s limit (a hang; one byte per second, which even
  // completes within it): those misbehave at the model query before the
  // upload, limited to 5 s. The two authentication faults strike there too.
  std::vector<MinerConfig> configs;
  std::vector<std::string> ips;
  std::vector<bool> good;
  auto addGood = [&](const std::string& address) {
    configs.push_back(fake_miner::defaultMiner(address));
    ips.push_back(address);
    good.push_back(true);
  };
  addGood("127.50.3.20");
  for (size_t i = 0; i < kFaults.size(); ++i) {
    const bool slow = kFaults[i].behaviour == Behaviour::hangAfterHeaders ||
                      kFaults[i].behaviour == Behaviour::oneBytePerSecond;
    const std::string address = "127.50.3." + std::to_string(i + 1);
    configs.push_back(
        faulty(address, kFaults[i], slow ? "/cgi-bin/miner_type.cgi" : "/cgi-bin/upgrade.cgi"));
    ips.push_back(address);
    good.push_back(false);
    if (i == 4) addGood("127.50.3.21");
  }
  addGood("127.50.3.22");
  fake_miner::FakeMiners miners(configs);

  testing_support::RecordingPage page;

  app::PageView view(page);
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  app::upgrade_firmware(view, ips, "fw.qzv", true, false, app::BatchOptions{10ms});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Two 5 s model queries waited out, the rest fail at once (about 20 s
  // when the machine is idle, 60 s under TSan); without the model query's
  // limit the hang would never end.
  EXPECT_LT(elapsed, 150s) << std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();

  std::vector<std::string> expected = {
      kView + ".dialogButtonVisible = false",
      kView + ".dialog_text = " + kView + ".$t('message.wait_upgrade')",
      kView + ".dialogVisible = true",
  };
  int success = 0, failed = 0;
  for (bool g : good) {
    (g ? success : failed)++;
    expected.push_back(counts("wait_upgrade", success, failed));
  }
  expected.push_back(kView + ".dialogButtonVisible = true");
  expected.push_back(counts("upgrade_completed", 3, 9));
  // The dialog's expressions; the rows' outcomes and the failed list come
  // between them (their texts are pinned in page_view_test).
  std::vector<std::string> dialog;
  std::size_t outcomes = 0, failedLists = 0;
  for (const std::string& e : page.expressions()) {
    if (e.starts_with(kView + ".upgrade_")) {
      ++outcomes;
    } else if (e.starts_with(kView + ".failed_miners = ")) {
      ++failedLists;
    } else {
      dialog.push_back(e);
    }
  }
  EXPECT_EQ(dialog, expected);
  // The waiting rows, then each miner's start and end; one list at the end.
  EXPECT_EQ(outcomes, 1 + 2 * ips.size());
  EXPECT_EQ(failedLists, 1u);

  // The good miners received the whole image.
  for (size_t i = 0; i < ips.size(); ++i) {
    if (!good[i]) continue;
    int uploads = 0;
    for (const auto& r : miners.requests(ips[i])) {
      if (r.authorized && r.target == "/cgi-bin/upgrade.cgi") {
        ++uploads;
        EXPECT_EQ(r.formContent(), image_) << ips[i];
      }
    }
    EXPECT_EQ(uploads, 1) << ips[i];
  }

  // One line per failure after the checkbox line, in miner order, each
  // naming what went wrong.
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u + kFaults.size()) << out;
  EXPECT_EQ(lines[0], "get checkbox:%d true");
  const std::vector<std::string> reasons = {
      "/cgi-bin/miner_type.cgi\": Operation timed out after 5",
      "/cgi-bin/upgrade.cgi\": Recv failure: Connection reset by peer",
      "/cgi-bin/upgrade.cgi\": reply body longer than 64 MiB",
      "/cgi-bin/upgrade.cgi\": Received HTTP/0.9 when not allowed",
      "respond format error",
      miner::missingChallengeMessage,
      "parse error at line 1, column 1",
      "/cgi-bin/miner_type.cgi\": Operation timed out after 5",
      "/cgi-bin/upgrade.cgi\": Empty reply from server",
  };
  for (size_t i = 0; i < kFaults.size(); ++i) {
    EXPECT_NE(lines[i + 1].find(reasons[i]), std::string::npos)
        << kFaults[i].name << ": " << lines[i + 1];
  }
}

}  // namespace
