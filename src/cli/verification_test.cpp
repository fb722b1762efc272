#include "cli/verification.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "cli/parallel_upgrade.hpp"
#include "container_writer.hpp"
#include "fake_miner.hpp"

// Addresses: 127.95.0.0/16.

namespace cli {
namespace {

using namespace std::chrono_literals;
using fake_miner::Reboot;
namespace fs = std::filesystem;

const std::string kNewBuild = "Sat Dec 12 10:00:00 UTC 2026";

// After a successful upload, the miner's return decides the outcome: a new
// build, the old one after a restart, no restart at all, or no return. The
// restarting miners stay silent for two connections, so the polls see the
// restart whenever they begin.
TEST(Verification, OutcomesOfTheMinersReturn) {
  struct Case {
    std::string ip;
    std::optional<Reboot> reboot;
    Outcome outcome;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"127.95.0.1", Reboot{.silentConnections = 2, .newBuild = kNewBuild}, Outcome::upgraded,
       "whole file sent; build 202311171737 -> 202612121000"},
      {"127.95.0.2", Reboot{.silentConnections = 2}, Outcome::unchanged,
       "whole file sent; restarted with the same build 202311171737"},
      {"127.95.0.3", Reboot{.forever = true}, Outcome::notBack,
       // then the HTTP client's words for a connection closed unanswered
       "whole file sent; no answer within the limit: GET "
       "\"http://127.95.0.3:80/cgi-bin/get_system_info.cgi\": "},
      {"127.95.0.4", std::nullopt, Outcome::unchanged,
       "whole file sent; never restarted; still build 202311171737"},
      // Still booting, it answers without a build, or with one that does not
      // read as a stamp: not back yet, never upgraded.
      {"127.95.0.5", Reboot{.silentConnections = 2, .newBuild = ""}, Outcome::notBack,
       "whole file sent; no answer within the limit: it answers, but its build is not readable "
       "yet (\"\")"},
      {"127.95.0.6", Reboot{.silentConnections = 2, .newBuild = "booting"}, Outcome::notBack,
       "whole file sent; no answer within the limit: it answers, but its build is not readable "
       "yet (\"booting\")"},
      // It took the image and restarted before its answer left: its return
      // decides, not the lost answer.
      {"127.95.0.7", Reboot{.silentConnections = 2, .newBuild = kNewBuild}, Outcome::upgraded,
       "whole file sent, its reply lost (POST \"http://127.95.0.7/cgi-bin/upgrade.cgi\": Empty "
       "reply from server); build 202311171737 -> 202612121000"},
      {"127.95.0.8", Reboot{.forever = true}, Outcome::failed,
       "whole file sent, its reply lost (POST \"http://127.95.0.8/cgi-bin/upgrade.cgi\": Empty "
       "reply from server); no answer within the limit: GET "},
  };
  std::vector<fake_miner::MinerConfig> configs;
  std::vector<std::string> ips;
  for (const Case& c : cases) {
    configs.push_back(fake_miner::defaultMiner(c.ip));
    configs.back().reboot = c.reboot;
    if (c.reason.find("reply lost") != std::string::npos)
      configs.back().replies["/cgi-bin/upgrade.cgi"].behaviour = fake_miner::Behaviour::closeAtOnce;
    ips.push_back(c.ip);
  }
  fake_miner::FakeMiners miners(configs);

  std::random_device random;
  const fs::path file =
      fs::temp_directory_path() / ("norvyn-verify-" + std::to_string(random())) / "fw.qzv";
  fs::create_directories(file.parent_path());
  fixtures::writeFile(file, "\xAB" + std::string(4095, 'v'));

  UpgradePlan plan{file.string(), false, false, cases.size(), VerifyOptions{4s, 100ms}};
  const auto started = std::chrono::steady_clock::now();
  const auto results = upgradeMiners(ips, plan, [](const MinerResult&) {});
  // The miner that never comes back is given up after the 4 s limit; a
  // loaded machine may add seconds, and no limit would mean no end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "bounded by the limit";
  fs::remove_all(file.parent_path());

  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].ip);
    EXPECT_EQ(results[i].outcome, cases[i].outcome);
    if (cases[i].outcome == Outcome::notBack || cases[i].outcome == Outcome::failed) {
      EXPECT_TRUE(results[i].reason.starts_with(cases[i].reason)) << results[i].reason;
    } else {
      EXPECT_EQ(results[i].reason, cases[i].reason);
    }
    EXPECT_EQ(results[i].model, "Fake S1");
  }
}

// Another miner that took the address while this one restarted, even with
// a new build, is no return of this one.
TEST(Verification, AnotherMinerAtTheAddressIsNoReturn) {
  auto m = fake_miner::defaultMiner("127.95.2.1");
  m.reboot = Reboot{.silence = 1s, .newBuild = kNewBuild};
  fake_miner::FakeMiners miners({m});
  std::random_device random;
  const fs::path file =
      fs::temp_directory_path() / ("norvyn-verify-" + std::to_string(random())) / "fw.qzv";
  fs::create_directories(file.parent_path());
  fixtures::writeFile(file, "\xAB" + std::string(4095, 'v'));
  std::jthread stranger([&] {
    for (int i = 0; i < 300; ++i) {
      for (const auto& r : miners.requests()) {
        if (!r.authorized || r.target != "/cgi-bin/upgrade.cgi") continue;
        std::string info = m.replies["/cgi-bin/get_system_info.cgi"].body;
        info.replace(info.find("02:00:00:00:00:01"), 17, "02:00:00:00:00:99");
        info.replace(info.find("Fri Nov 17 17:37:49 CST 2023"), 28, kNewBuild);
        miners.setReply("127.95.2.1", "/cgi-bin/get_system_info.cgi",
                        fake_miner::Reply{.body = info});
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  UpgradePlan plan{file.string(), false, false, 1, VerifyOptions{3s, 100ms}};
  const auto results = upgradeMiners({"127.95.2.1"}, plan, [](const MinerResult&) {});
  fs::remove_all(file.parent_path());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, Outcome::notBack) << results[0].reason;
  EXPECT_EQ(results[0].reason,
            "whole file sent; no answer within the limit: another miner answers here (MAC "
            "02:00:00:00:00:99)");
}

// Without the build time before, a return could not be judged: the miner is
// not upgraded at all.
TEST(Verification, NoUploadWhenTheBuildBeforeCannotBeRead) {
  auto m = fake_miner::defaultMiner("127.95.1.1");
  m.replies["/cgi-bin/get_system_info.cgi"] = fake_miner::Reply{.body = "<html>404</html>"};
  fake_miner::FakeMiners miners({m});
  UpgradePlan plan{"/nonexistent/fw.qzv", false, false, 1, VerifyOptions{1s, 100ms}};
  const auto results = upgradeMiners({"127.95.1.1"}, plan, [](const MinerResult&) {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, Outcome::failed);
  EXPECT_TRUE(results[0].reason.starts_with("build time before the upgrade not read: "))
      << results[0].reason;
  for (const auto& r : miners.requests("127.95.1.1"))
    EXPECT_EQ(r.target, "/cgi-bin/get_system_info.cgi") << "nothing but the build query";
}

}  // namespace
}  // namespace cli
