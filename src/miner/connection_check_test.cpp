#include "miner/connection_check.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fake_miner.hpp"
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

// On loopback an address without a listener refuses at once; one with a
// listener accepts. An address written otherwise than the probe's URL would
// read it is left to the probe.
TEST(ConnectionCheck, TellsAcceptingFromRefusing) {
  testing_support::ScopedEnv proxy("HTTP_PROXY", std::nullopt), lower("http_proxy", std::nullopt);
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.97.0.1")});
  for (std::size_t connections : {1u, 2u, 64u}) {
    SCOPED_TRACE(connections);
    const auto results = check({"127.97.0.1", "127.97.0.2", "127.97.0.3", "127.97.000.1"}, connections);
    EXPECT_EQ(results.at("127.97.0.1"), CheckResult::accepted);
    EXPECT_EQ(results.at("127.97.0.2"), CheckResult::refused);
    EXPECT_EQ(results.at("127.97.0.3"), CheckResult::refused);
    EXPECT_EQ(results.at("127.97.000.1"), CheckResult::untried);
  }
}

// Where a proxy carries the probe's requests the check never connects to the
// address (a refusing address would say so): it goes on to the probe.
TEST(ConnectionCheck, NeverConnectsWhereAProxyIsInForce) {
  const struct {
    std::optional<std::string> proxy, noProxy;
    CheckResult result;
  } cases[] = {
      {std::nullopt, std::nullopt, CheckResult::refused},
      {"", "", CheckResult::refused},
      {"http://127.97.0.200:3128", std::nullopt, CheckResult::viaProxy},
      {"http://127.97.0.200:3128", "*", CheckResult::refused},
      {"http://127.97.0.200:3128", " * ", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.5", CheckResult::refused},
      {"http://127.97.0.200:3128", "example.invalid, 127.97.0.5 ,10.0.0.1", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.50", CheckResult::viaProxy},
      {"http://127.97.0.200:3128", "127.97.0.0/24", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.0/30", CheckResult::viaProxy},
      {"http://127.97.0.200:3128", "127.97.0.4/30", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.0.0.0/8", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.5/0", CheckResult::refused},
      {"http://127.97.0.200:3128", "127.97.0.0/0", CheckResult::viaProxy},
      {"http://127.97.0.200:3128", "127.97.0.0/33", CheckResult::viaProxy},
      {"http://127.97.0.200:3128", "127.97", CheckResult::viaProxy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.value_or("(unset)") + " / " + c.noProxy.value_or("(unset)"));
    testing_support::ScopedEnv proxy("HTTP_PROXY", c.proxy), lower("http_proxy", std::nullopt);
    testing_support::ScopedEnv noProxy("NO_PROXY", c.noProxy), lowerNo("no_proxy", std::nullopt);
    EXPECT_EQ(check({"127.97.0.5"}).at("127.97.0.5"), c.result);
  }
}

}  // namespace
}  // namespace miner
