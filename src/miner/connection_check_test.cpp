#include "miner/connection_check.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>

#include <filesystem>
#include <iostream>
#include <map>

#include "fake_miner.hpp"
#include "platform/open_files.hpp"
#include "scoped_env.hpp"

// Addresses: 127.97.0.0/24.

namespace miner {
namespace {

std::map<std::string, CheckResult> check(const std::vector<std::string>& addresses,
                                         std::size_t connections = 64) {
  std::map<std::string, CheckResult> results;
  CheckOptions options;
  options.connections = connections;
  checkConnections(addresses, options, [&](std::size_t index, CheckResult result) {
    EXPECT_TRUE(results.emplace(addresses.at(index), result).second) << "reported twice";
  });
  EXPECT_EQ(results.size(), addresses.size()) << "every address reported";
  return results;
}

// What each connect error makes of an attempt: this machine's shortages
// (a full neighbour table's ENOBUFS, ports, descriptors) are tried again,
// never reported as the host's answer.
TEST(ConnectionCheck, EachConnectErrorEndsTheAttemptAsItMeans) {
  const struct {
    int error;
    AttemptEnd end;
  } cases[] = {
      {ECONNREFUSED, AttemptEnd::refused},      {ECONNRESET, AttemptEnd::refused},
      {EHOSTUNREACH, AttemptEnd::unreachable},  {ENETUNREACH, AttemptEnd::unreachable},
      {ETIMEDOUT, AttemptEnd::noAnswer},        {ENOBUFS, AttemptEnd::localShortage},
      {EADDRNOTAVAIL, AttemptEnd::localShortage}, {EMFILE, AttemptEnd::localShortage},
      {EPERM, AttemptEnd::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attemptEndFor(c.error), c.end) << "errno " << c.error;
  }
}

// On loopback an address without a listener refuses at once; one with a
// listener accepts. Leading zeros are read as the page and the probe's URL
// read them (decimal); a text that is no dotted address is left to the probe.
TEST(ConnectionCheck, TellsAcceptingFromRefusing) {
  testing_support::ScopedEnv proxy("HTTP_PROXY", std::nullopt), lower("http_proxy", std::nullopt);
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.97.0.1")});
  for (std::size_t connections : {1u, 2u, 64u}) {
    SCOPED_TRACE(connections);
    const auto results =
        check({"127.97.0.1", "127.97.0.2", "127.97.0.3", "127.097.000.001", "miner-1"},
              connections);
    EXPECT_EQ(results.at("127.97.0.1"), CheckResult::accepted);
    EXPECT_EQ(results.at("127.97.0.2"), CheckResult::refused);
    EXPECT_EQ(results.at("127.97.0.3"), CheckResult::refused);
    EXPECT_EQ(results.at("127.097.000.001"), CheckResult::accepted);
    EXPECT_EQ(results.at("miner-1"), CheckResult::untried);
  }
}

// Where a proxy carries the probe's requests the check never connects to the
// address (a refusing address would say so): it goes on to the probe. How
// the exceptions are read is the proxy rules' (miner/proxy_rules_test.cpp).
TEST(ConnectionCheck, NeverConnectsWhereAProxyIsInForce) {
  const struct {
    std::optional<std::string> proxy, noProxy;
    CheckResult result;
  } cases[] = {
      {std::nullopt, std::nullopt, CheckResult::refused},
      {"", "", CheckResult::refused},
      {"http://127.97.0.200:3128", std::nullopt, CheckResult::viaProxy},
      {"http://127.97.0.200:3128", "*", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.5", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.50", CheckResult::viaProxy},
      {"http://127.97.0.200:3128", "127.97.0.0/24", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.0/30", CheckResult::viaProxy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.value_or("(unset)") + " / " + c.noProxy.value_or("(unset)"));
    testing_support::ScopedEnv proxy("HTTP_PROXY", c.proxy), lower("http_proxy", std::nullopt);
    testing_support::ScopedEnv noProxy("NO_PROXY", c.noProxy), lowerNo("no_proxy", std::nullopt);
    EXPECT_EQ(check({"127.97.0.5"}).at("127.97.0.5"), c.result);
  }
}

// Out of descriptors, attempts fail on this machine, not at their address:
// the check pauses, tries them again as descriptors come free, and reports
// every address for what it is. Run in a child process of its own, whose
// open-file limit leaves room for four sockets.
TEST(ConnectionCheck, ALowOpenFileLimitStillReportsEveryAddress) {
  testing_support::ScopedEnv proxy("HTTP_PROXY", std::nullopt), lower("http_proxy", std::nullopt);
  platform::raiseOpenFileLimit();  // the check's own allowance is read before the cut
  std::vector<std::string> addresses;
  for (int i = 100; i < 140; ++i) addresses.push_back("127.97.0." + std::to_string(i));
  const auto child = [&addresses] {
    rlim_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      ++open;
    const rlimit low{open + 4, open + 4};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) std::exit(3);
    std::map<std::string, CheckResult> results;
    CheckOptions options;
    options.connections = 64;
    checkConnections(addresses, options, [&](std::size_t index, CheckResult result) {
      if (!results.emplace(addresses.at(index), result).second) std::exit(4);
    });
    int refused = 0;
    for (const auto& [address, result] : results) refused += result == CheckResult::refused;
    std::cerr << "refused " << refused << " of " << results.size() << std::endl;
    std::exit(refused == 40 ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "refused 40 of 40");
}

}  // namespace
}  // namespace miner
