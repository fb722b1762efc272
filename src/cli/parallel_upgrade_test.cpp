#include "cli/parallel_upgrade.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "container_writer.hpp"
#include "fake_miner.hpp"
#include "platform/power_holds.hpp"
#include "recording_power.hpp"

// Addresses: 127.94.0.0/16, a block of its own per test.

namespace cli {
namespace {

using namespace std::chrono_literals;
using fake_miner::Behaviour;
using fake_miner::FakeMiners;
using fake_miner::MinerConfig;
using fake_miner::Reply;
namespace fs = std::filesystem;

class ParallelUpgradeTest : public ::testing::Test {
 protected:
  ParallelUpgradeTest() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("norvyn-cli-upgrade-" + std::to_string(random()));
    fs::create_directories(dir_);
    // A container with an image for the default fake model only.
    firmware_ = (dir_ / "multi.qzv").string();
    fixtures::writeContainer(firmware_,
                             {.items = {{.board = "CB1", .miner = "Fake S1", .image = "one"},
                                        {.board = "CB2", .miner = "Fake S2", .image = "two"}}});
  }
  ~ParallelUpgradeTest() override { fs::remove_all(dir_); }

  // Two miners that take the container's image, one refusing the upload, one
  // hanging at the model query, one of a model the container lacks.
  static std::vector<MinerConfig> mixedSet(const std::string& block) {
    std::vector<MinerConfig> set;
    for (int i = 1; i <= 5; ++i) set.push_back(fake_miner::defaultMiner(block + std::to_string(i)));
    set[2].replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U002"})"};
    set[3].replies["/cgi-bin/miner_type.cgi"].behaviour = Behaviour::hangAfterHeaders;
    set[4].replies["/cgi-bin/miner_type.cgi"] =
        Reply{.body = R"({"miner_type":"Other S7","subtype":"CB7"})"};
    return set;
  }

  void expectMixedResults(const std::vector<MinerResult>& results, const std::string& block,
                          const FakeMiners& miners) {
    ASSERT_EQ(results.size(), 5u);
    struct Expected {
      std::string model;
      Outcome outcome;
      std::string reason;  // the start of it
    };
    const Expected expected[] = {
        {"Fake S1", Outcome::success, "image for Fake S1 / CB1 sent"},
        {"Fake S1", Outcome::success, "image for Fake S1 / CB1 sent"},
        {"Fake S1", Outcome::failed, "respond format error"},
        {"", Outcome::failed, "GET \"http://" + block + "4:80/cgi-bin/miner_type.cgi\": "},
        {"Other S7", Outcome::success, "whole file sent"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(results[i].ip);
      EXPECT_EQ(results[i].ip, block + std::to_string(i + 1)) << "results in target order";
      EXPECT_EQ(results[i].model, expected[i].model);
      EXPECT_EQ(results[i].outcome, expected[i].outcome);
      EXPECT_TRUE(results[i].reason.starts_with(expected[i].reason)) << results[i].reason;
    }
    // What each miner received: the image for its model, the whole
    // container, or nothing.
    const auto uploaded = [&](int i) {
      std::vector<std::string> sent;
      for (const auto& r : miners.requests(block + std::to_string(i))) {
        if (r.authorized && r.target == "/cgi-bin/upgrade.cgi") sent.emplace_back(r.formContent());
      }
      return sent;
    };
    // Each upload answers the model query's challenge from its first
    // byte: a body sent unauthorized races the miner's 401 and its close,
    // and may cross the wire twice.
    for (const auto& r : miners.requests()) {
      if (r.target == "/cgi-bin/upgrade.cgi") {
        EXPECT_TRUE(r.authorized) << r.miner;
      }
    }
    EXPECT_EQ(uploaded(1), std::vector<std::string>{"one"});
    EXPECT_EQ(uploaded(3), std::vector<std::string>{"one"});
    EXPECT_TRUE(uploaded(4).empty());
    ASSERT_EQ(uploaded(5).size(), 1u);
    EXPECT_EQ(uploaded(5)[0].size(), fs::file_size(firmware_));
  }

  std::string firmware_;

 private:
  fs::path dir_;
};

TEST_F(ParallelUpgradeTest, MixedSetOneAfterAnother) {
  FakeMiners miners(mixedSet("127.94.1."));
  // The machine is held awake from before the first request to after the
  // last: sleep would cut an upload short.
  testing_support::RecordingPower power([&miners] { return miners.requests().size(); });
  platform::ScopedProcessPower watched(power);
  std::vector<std::string> reported;
  UpgradePlan plan{firmware_, false, false, 1, std::nullopt};
  const auto results =
      upgradeMiners({"127.94.1.1", "127.94.1.2", "127.94.1.3", "127.94.1.4", "127.94.1.5"}, plan,
                    [&](const MinerResult& r) { reported.push_back(r.ip); });
  expectMixedResults(results, "127.94.1.", miners);
  EXPECT_EQ(reported, (std::vector<std::string>{"127.94.1.1", "127.94.1.2", "127.94.1.3",
                                                "127.94.1.4", "127.94.1.5"}));
  EXPECT_EQ(miners.peakUploads(), 1u);
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(power.calls(), (std::vector<testing_support::RecordingPower::Call>{
                               {self, "awake", 0}, {self, "may sleep", miners.requests().size()}}));
}

// The miners hold the first uploads until three are in progress, so the
// workers are sure to overlap; the miners' own count of uploads in progress
// then shows exactly as many as there are workers.
TEST_F(ParallelUpgradeTest, MixedSetThreeAtOnceNeverMore) {
  auto configs = mixedSet("127.94.2.");
  for (int i = 6; i <= 12; ++i)
    configs.push_back(fake_miner::defaultMiner("127.94.2." + std::to_string(i)));
  for (auto& m : configs) m.replies["/cgi-bin/upgrade.cgi"].delay = 30s;  // the hold's cap
  FakeMiners miners(configs);
  miners.holdUploads(3);
  std::vector<std::string> ips;
  for (int i = 1; i <= 12; ++i) ips.push_back("127.94.2." + std::to_string(i));
  std::size_t reported = 0;
  UpgradePlan plan{firmware_, false, false, 3, std::nullopt};
  const auto results = upgradeMiners(ips, plan, [&](const MinerResult&) { ++reported; });
  EXPECT_EQ(reported, 12u);
  expectMixedResults({results.begin(), results.begin() + 5}, "127.94.2.", miners);
  for (std::size_t i = 5; i < 12; ++i) EXPECT_EQ(results[i].outcome, Outcome::success) << i;
  EXPECT_EQ(miners.peakUploads(), 3u);
}

// With the configuration kept, the suffix is asked for after every upload,
// failed ones included, as the window does; with it cleared, never.
TEST_F(ParallelUpgradeTest, IpSuffixOnlyWithTheConfigurationKept) {
  auto configs = mixedSet("127.94.3.");
  configs.resize(3);
  FakeMiners miners(configs);
  const std::vector<std::string> ips = {"127.94.3.1", "127.94.3.2", "127.94.3.3"};
  const auto suffixCalls = [&] {
    std::size_t n = 0;
    for (const auto& r : miners.requests())
      n += r.authorized && r.target == "/cgi-bin/set_miner_conf.cgi";
    return n;
  };
  auto kept = upgradeMiners(ips, {firmware_, false, true, 2, std::nullopt}, [](auto&) {});
  EXPECT_EQ(suffixCalls(), 3u);
  EXPECT_EQ(kept[0].reason, "image for Fake S1 / CB1 sent; ip suffix asked");
  EXPECT_EQ(kept[2].reason, "respond format error; ip suffix asked");
  miners.clearRequests();
  auto cleared = upgradeMiners(ips, {firmware_, true, true, 2, std::nullopt}, [](auto&) {});
  EXPECT_EQ(suffixCalls(), 0u);
  for (const auto& r : miners.requests()) {
    if (r.method == "POST") {
      EXPECT_EQ(r.target, "/cgi-bin/upgrade_clear.cgi");
    }
  }
  EXPECT_EQ(cleared[0].outcome, Outcome::success);
}

// A model the container holds no image for: the whole container goes only
// when the cache is told to send it.
TEST_F(ParallelUpgradeTest, AModelWithoutItsImageGetsNothingUnlessTheWholeFileIsAsked) {
  auto configs = mixedSet("127.94.4.");
  FakeMiners miners({configs[0], configs[4]});
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole);
    miners.clearRequests();
    auto images = miner::ImageCache::open(firmware_, {.wholeContainer = whole});
    ASSERT_TRUE(images) << images.error().message;
    UpgradePlan plan{firmware_, false, false, 1, std::nullopt};
    plan.images = images->get();
    const auto results = upgradeMiners({"127.94.4.1", "127.94.4.5"}, plan, [](auto&) {});
    EXPECT_EQ(results[0].outcome, Outcome::success);
    EXPECT_EQ(results[1].outcome, whole ? Outcome::success : Outcome::failed);
    EXPECT_EQ(results[1].reason,
              whole ? "whole file sent" : "no image for Other S7 / CB7 in the container");
    std::size_t uploads = 0;
    for (const auto& r : miners.requests("127.94.4.5"))
      uploads += r.authorized && r.target == "/cgi-bin/upgrade.cgi";
    EXPECT_EQ(uploads, whole ? 1u : 0u);
  }
}

// A journal that cannot be written stops the rollout like an interrupt:
// nothing starts without its "started" line, and an upload whose acceptance
// could not be recorded is the last to start.
TEST_F(ParallelUpgradeTest, AJournalThatCannotBeWrittenStopsTheRun) {
  std::vector<MinerConfig> configs;
  for (int i = 1; i <= 4; ++i)
    configs.push_back(fake_miner::defaultMiner("127.94.5." + std::to_string(i)));
  FakeMiners miners(configs);
  const std::vector<std::string> ips = {"127.94.5.1", "127.94.5.2", "127.94.5.3", "127.94.5.4"};
  // Room past the run line: none, or one "started" line but no "uploaded" one.
  for (const std::size_t room : {std::size_t{0}, std::size_t{200}}) {
    SCOPED_TRACE(room);
    miners.clearRequests();
    const std::string path = firmware_ + "-" + std::to_string(room) + ".jsonl";
    auto journal = Journal::open(path);
    ASSERT_TRUE(journal) << journal.error().message;
    ASSERT_TRUE((*journal)->begin(firmware_, "abc", 1));
    // Writes past the limit fail with EFBIG (and SIGXFSZ, ignored here) as
    // on a full disk.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = fs::file_size(path) + room;
    setrlimit(RLIMIT_FSIZE, &limited);
    RunControl control;
    UpgradePlan plan{firmware_, false, false, 1, std::nullopt};
    plan.journal = journal->get();
    plan.control = &control;
    const auto results = upgradeMiners(ips, plan, [](auto&) {});
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(control.reason().starts_with("journal: write " + path + ": File too large"))
        << control.reason();
    std::size_t uploads = 0;
    for (const auto& r : miners.requests())
      uploads += r.authorized && r.target == "/cgi-bin/upgrade.cgi";
    EXPECT_EQ(uploads, room == 0 ? 0u : 1u);
    EXPECT_EQ(results[0].outcome, room == 0 ? Outcome::notStarted : Outcome::success);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(results[i].outcome, Outcome::notStarted) << i;
  }
}

}  // namespace
}  // namespace cli
