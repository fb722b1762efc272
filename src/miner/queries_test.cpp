#include "miner/queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "fake_miner.hpp"
#include "miner/settings.hpp"
#include "scoped_env.hpp"

// Fake miners of these tests live in 127.10.2.0/24, a few addresses per test.

namespace miner {
namespace {

using namespace std::chrono_literals;
using fake_miner::AuthMode;
using fake_miner::FakeMiners;
using fake_miner::MinerConfig;
using fake_miner::Reply;
using ::testing::StartsWith;

Reply text(std::string body, int status = 200) {
  Reply r;
  r.body = std::move(body);
  r.status = status;
  return r;
}

TEST(Queries, ReadTheMinerState) {
  FakeMiners miners({fake_miner::defaultMiner("127.10.2.1")});
  auto info = GetSystemInfo("127.10.2.1");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->MinerType, "Fake S1");
  EXPECT_EQ(info->Sn, "FAKE1");
  EXPECT_EQ(info->SystemFilesystemVersion, "Fri Nov 17 17:37:49 CST 2023");

  auto [conf, confStatus] = GetMinerConf("127.10.2.1");
  ASSERT_TRUE(confStatus) << confStatus.error().message;
  ASSERT_EQ(conf.Pools.size(), 2u);
  EXPECT_EQ(conf.Pools[0].Url, "stratum+tcp://pool.invalid:3333");
  EXPECT_EQ(conf.Pools[1].User, "farm.1b");

  auto protect = GetProtectInfo("127.10.2.1");
  ASSERT_TRUE(protect) << protect.error().message;
  EXPECT_EQ(protect->Status, "success");
  EXPECT_EQ(protect->Data.Ty, "protect");

  std::vector<std::string> targets;
  for (const auto& r : miners.requests("127.10.2.1")) {
    if (r.authorized)
      targets.push_back(r.method + " " + r.target + " " + r.header("Host").value_or(""));
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /cgi-bin/get_system_info.cgi 127.10.2.1:80",
                                               "GET /cgi-bin/get_miner_conf.cgi 127.10.2.1:80",
                                               "GET /cgi-bin/pool_protect.cgi 127.10.2.1:80"}));
}

// "010" read as the page reads it, ten: the query reaches 127.10.2.9, not
// the host a URL's octal reading would name (8 for "010").
TEST(Queries, AnAddressWithLeadingZerosReachesItsOwnMiner) {
  FakeMiners miners({fake_miner::defaultMiner("127.10.2.9")});
  auto info = GetSystemInfo("127.010.002.9");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->Sn, "FAKE9");
}

TEST(Queries, RepliesThatDoNotDecodeFail) {
  FakeMiners miners({fake_miner::defaultMiner("127.10.2.2")});
  const std::string html = "<html><body><h1>404 Not Found</h1></body></html>";
  miners.setReply("127.10.2.2", "/cgi-bin/get_system_info.cgi", text(html, 404));
  miners.setReply("127.10.2.2", "/cgi-bin/pool_protect.cgi", text(html, 404));
  miners.setReply("127.10.2.2", "/cgi-bin/get_miner_conf.cgi",
                  text(R"({"pools":[{"url":"u1","user":"w1"},{"url":7}]})"));
  const std::string htmlError =
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
      "parsing value - invalid literal; last read: '<'";

  auto info = GetSystemInfo("127.10.2.2");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, htmlError);
  auto protect = GetProtectInfo("127.10.2.2");
  ASSERT_FALSE(protect);
  EXPECT_EQ(protect.error().message, htmlError);

  auto [conf, status] = GetMinerConf("127.10.2.2");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "[json.exception.type_error.302] type must be string, but is number");
  ASSERT_EQ(conf.Pools.size(), 1u) << "the configuration as far as it was decoded";
  EXPECT_EQ(conf.Pools[0].User, "w1");
}

TEST(Queries, TransportFailuresPassUnchanged) {
  MinerConfig silent = fake_miner::defaultMiner("127.10.2.3");
  silent.auth = AuthMode::noChallenge;
  FakeMiners miners({silent});
  auto [conf, status] = GetMinerConf("127.10.2.3");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "failed to get WWW-Authenticate header, please check your server configuration");
  EXPECT_TRUE(conf.Pools.empty());

  auto nobody = GetSystemInfo("127.10.2.4");
  ASSERT_FALSE(nobody);
  EXPECT_THAT(nobody.error().message,
              StartsWith("GET \"http://127.10.2.4:80/cgi-bin/get_system_info.cgi\": Failed to "
                         "connect to 127.10.2.4 port 80"));
}

// The milliseconds that a timed-out exchange's message reports it waited.
long waitedMs(const std::string& message) {
  const std::regex waited("Operation timed out after ([0-9]+) milliseconds");
  std::smatch match;
  return std::regex_search(message, match, waited) ? std::stol(match[1]) : -1;
}

// A miner that takes 20 s for every answer: the protection query has 35 s per
// exchange and succeeds; the other two give up after 10 s (a limit of 20 s or
// more would have let the answer through).
TEST(Queries, SlowMinerOnlyPassesTheLongerLimit) {
  MinerConfig slow = fake_miner::defaultMiner("127.10.2.5");
  slow.auth = AuthMode::none;
  slow.delay = 20s;
  FakeMiners miners({slow});
  auto info = std::async(std::launch::async, [] { return GetSystemInfo("127.10.2.5"); });
  auto conf = std::async(std::launch::async, [] { return GetMinerConf("127.10.2.5"); });
  auto protect = std::async(std::launch::async, [] { return GetProtectInfo("127.10.2.5"); });

  auto infoResult = info.get();
  ASSERT_FALSE(infoResult);
  EXPECT_THAT(infoResult.error().message,
              StartsWith("GET \"http://127.10.2.5:80/cgi-bin/get_system_info.cgi\": Operation "
                         "timed out after "));
  EXPECT_GE(waitedMs(infoResult.error().message), 10000) << infoResult.error().message;
  auto [confValue, confStatus] = conf.get();
  ASSERT_FALSE(confStatus);
  EXPECT_THAT(confStatus.error().message,
              StartsWith("GET \"http://127.10.2.5:80/cgi-bin/get_miner_conf.cgi\": Operation "
                         "timed out after "));
  EXPECT_GE(waitedMs(confStatus.error().message), 10000) << confStatus.error().message;

  auto protectResult = protect.get();
  ASSERT_TRUE(protectResult) << protectResult.error().message;
  EXPECT_EQ(protectResult->Status, "success");
}

TEST(SetUserIPSuffix, PostsTheSwitchAndGivesTheReplyUnjudged) {
  FakeMiners miners({fake_miner::defaultMiner("127.10.2.6")});
  const std::string page = "<html><body>500 Internal Server Error</body></html>";
  miners.setReply("127.10.2.6", "/cgi-bin/set_miner_conf.cgi", text(page, 500));
  testing::internal::CaptureStdout();
  auto reply = SetUserIPSuffix("127.10.2.6");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, page);
  // The device client prints nothing; what to show is its caller's choice.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const auto seen = miners.requests("127.10.2.6");
  ASSERT_EQ(seen.size(), 2u);
  const auto& r = seen[1];
  EXPECT_TRUE(r.authorized);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/cgi-bin/set_miner_conf.cgi");
  EXPECT_EQ(r.header("Host"), "127.10.2.6");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"veltrane-user-ip-cat":"1"})");
}

TEST(SetUserIPSuffix, AFailureIsTheTransportsError) {
  auto reply = SetUserIPSuffix("127.10.2.7");
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().message,
              StartsWith("POST \"http://127.10.2.7/cgi-bin/set_miner_conf.cgi\": "
                         "Failed to connect to 127.10.2.7 port 80"));
}

// The credentials are read from the environment once, so this runs in a
// fresh process of its own.
TEST(DeviceCredentials, ComeFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing_support::ScopedEnv user("NORVYN_DEVICE_USER", "operator");
        testing_support::ScopedEnv password("NORVYN_DEVICE_PASSWORD", "s3cret");
        MinerConfig m = fake_miner::defaultMiner("127.10.2.8");
        m.digest.user = "operator";
        m.digest.password = "s3cret";
        FakeMiners miners({m});
        auto info = GetSystemInfo("127.10.2.8");
        std::exit(info && info->MinerType == "Fake S1" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DeviceCredentials, DefaultWhenUnset) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing_support::ScopedEnv user("NORVYN_DEVICE_USER", std::nullopt);
        testing_support::ScopedEnv password("NORVYN_DEVICE_PASSWORD", std::nullopt);
        std::exit(deviceUser() == "root" && devicePassword() == "wuzo" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace miner
