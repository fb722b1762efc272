// The fake miner's restart after an accepted upgrade, its count of uploads in
// progress at once, and its uploads without kept bodies. Addresses:
// 127.92.0.0/24.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_miner.hpp"
#include "miner/queries.hpp"
#include "miner/upgrade.hpp"

namespace {

using namespace std::chrono_literals;
using fake_miner::FakeMiners;
using fake_miner::Reboot;
using fake_miner::Reply;

const std::string kImage = "\xAB" + std::string(4095, 'i');

std::string buildOf(const std::string& ip) {
  auto info = miner::GetSystemInfo(ip);
  return info ? info->SystemFilesystemVersion : "silent";
}

TEST(FakeMinerReboot, SilentAfterAnAcceptedUpgradeThenBackWithItsBuild) {
  struct Case {
    std::string ip;
    Reboot reboot;
    std::string after;  // build time once the silence is over
  };
  const std::string oldBuild = "Fri Nov 17 17:37:49 CST 2023";
  const std::string newBuild = "Sat Dec 12 10:00:00 UTC 2026";
  // Silences long enough that a loaded machine still asks within them.
  const std::vector<Case> cases = {
      {"127.92.0.1", {.silence = 4s, .newBuild = newBuild}, newBuild},
      {"127.92.0.2", {.silence = 4s}, oldBuild},
      {"127.92.0.3", {.silence = 0ms, .forever = true}, "silent"},
  };
  std::vector<fake_miner::MinerConfig> configs;
  for (const Case& c : cases) {
    configs.push_back(fake_miner::defaultMiner(c.ip));
    configs.back().reboot = c.reboot;
  }
  FakeMiners miners(configs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    ASSERT_EQ(buildOf(c.ip), oldBuild);
    ASSERT_TRUE(miner::sendImage(miner::Configuration::keep, c.ip, "fw.qzv", kImage));
    EXPECT_EQ(buildOf(c.ip), "silent");
  }
  // Back once the silence is over (polled, so a slow machine only waits).
  for (const Case& c : cases) {
    const auto deadline = std::chrono::steady_clock::now() + 12s;
    std::string build = buildOf(c.ip);
    while (build == "silent" && c.after != "silent" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      build = buildOf(c.ip);
    }
    EXPECT_EQ(build, c.after) << c.ip;
  }
}

TEST(FakeMinerReboot, RefusedUploadDoesNotRestart) {
  auto m = fake_miner::defaultMiner("127.92.0.10");
  m.reboot = Reboot{.forever = true};
  m.replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U001"})"};
  FakeMiners miners({m});
  EXPECT_FALSE(miner::sendImage(miner::Configuration::keep, "127.92.0.10", "fw.qzv", kImage));
  EXPECT_NE(buildOf("127.92.0.10"), "silent");
}

TEST(FakeMinerUploads, PeakCountsUploadsInProgressAtOnce) {
  std::vector<fake_miner::MinerConfig> configs;
  for (int i = 1; i <= 3; ++i)
    configs.push_back(fake_miner::defaultMiner("127.92.0." + std::to_string(20 + i)));
  FakeMiners miners(configs);
  // One after another: never two at once, queries not counted.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(miner::queryModel("127.92.0." + std::to_string(20 + i)));
    ASSERT_TRUE(miner::sendImage(miner::Configuration::keep, "127.92.0." + std::to_string(20 + i), "fw.qzv", kImage));
  }
  EXPECT_EQ(miners.peakUploads(), 1u);
  for (int i = 1; i <= 3; ++i) {
    Reply held = configs[0].replies["/cgi-bin/upgrade.cgi"];
    held.delay = 30s;  // only the cap of the hold
    miners.setReply("127.92.0." + std::to_string(20 + i), "/cgi-bin/upgrade.cgi", held);
  }
  miners.holdUploads(3);
  {
    std::vector<std::jthread> threads;
    for (int i = 1; i <= 3; ++i) {
      threads.emplace_back([i] {
        EXPECT_TRUE(miner::sendImage(miner::Configuration::keep,
                                     "127.92.0." + std::to_string(20 + i), "fw.qzv", kImage));
      });
    }
  }
  EXPECT_EQ(miners.peakUploads(), 3u);
}

// Without kept bodies only a large body's ends are held, yet the form's file
// part is still found, and an auth-int miner still checks the whole body.
TEST(FakeMinerBodies, FormFoundFromTheEndsOfALargeUpload) {
  auto intMiner = fake_miner::defaultMiner("127.92.0.31");
  intMiner.digest.qop = "auth-int";
  fake_miner::Options options;
  options.keepBodies = false;
  FakeMiners miners({fake_miner::defaultMiner("127.92.0.30"), intMiner}, options);
  const std::string image = "\xAB" + std::string(3 * 1024 * 1024, 'b') + "end";
  for (const char* ip : {"127.92.0.30", "127.92.0.31"}) {
    SCOPED_TRACE(ip);
    ASSERT_TRUE(miner::sendImage(miner::Configuration::keep, ip, "big.qzv", image));
    const auto seen = miners.requests(ip);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].authorized);
    EXPECT_TRUE(seen[1].body.empty());
    ASSERT_TRUE(seen[1].form);
    EXPECT_EQ(seen[1].form->filename, "big.qzv");
    EXPECT_EQ(seen[1].form->size, image.size());
    EXPECT_EQ(seen[1].bodySize, seen[1].form->offset + image.size() + 2 + 2 + 60 + 2 + 2);
  }
}

}  // namespace
