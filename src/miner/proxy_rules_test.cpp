#include "miner/proxy_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.hpp"

// Addresses: 127.88.0.0/24, only ever compared, never connected to.

namespace miner {
namespace {

using testing_support::ScopedEnv;

// The exceptions as libcurl reads them for an address: a miss is a request
// sent to the proxy, which then reaches the miner (or not) by its own rules.
TEST(ProxyRules, ExceptionsAsLibcurlReadsThem) {
  const struct {
    std::string exceptions;
    std::string ip;
    bool inForce;
  } cases[] = {
      {"", "127.88.0.5", true},
      {"*", "127.88.0.5", false},
      {" * ", "127.88.0.5", false},
      {"*", "not-an-address", false},
      {"*, 127.88.0.6", "127.88.0.5", true},  // "*" alone only
      {"127.88.0.5", "127.88.0.5", false},
      {"example.invalid, 127.88.0.5 ,10.0.0.1", "127.88.0.5", false},
      {",,127.88.0.5,", "127.88.0.5", false},
      {"127.88.0.50", "127.88.0.5", true},
      {"127.88.0.0/24", "127.88.0.5", false},
      {"127.88.0.0/30", "127.88.0.5", true},
      {"127.88.0.4/30", "127.88.0.5", false},
      {"127.0.0.0/8", "127.88.0.5", false},
      {"127.88.0.5/0", "127.88.0.5", false},  // "/0" is the address alone
      {"127.88.0.0/0", "127.88.0.5", true},
      {"127.88.0.0/33", "127.88.0.5", true},
      {"127.88.0.0/", "127.88.0.5", true},
      {"127.88.0.0/2x", "127.88.0.5", true},
      {"127.88.0.0/024", "127.88.0.5", true},
      {"127.88", "127.88.0.5", true},
      {"127.88.0.5", "localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("NO_PROXY \"" + c.exceptions + "\", " + c.ip);
    EXPECT_EQ(proxyInForce({"http://127.88.0.200:3128", c.exceptions}, c.ip), c.inForce);
  }
  EXPECT_FALSE(proxyInForce({"", ""}, "127.88.0.5")) << "no proxy named";
}

// Each variable is read anew at every call, the upper-case one first.
TEST(ProxyRules, TheEnvironmentNamesTheProxyAndItsExceptions) {
  const std::string a = "http://127.88.0.200:3128", b = "http://127.88.0.201:3128";
  constexpr std::nullopt_t unset = std::nullopt;
  const struct {
    std::optional<std::string> upper, lower, noUpper, noLower;
    ProxySettings expected;
    bool inForce;
  } cases[] = {
      {unset, unset, unset, unset, {"", ""}, false},
      {a, unset, unset, unset, {a, ""}, true},
      {unset, b, unset, "127.88.0.5", {b, "127.88.0.5"}, false},
      {a, unset, "127.88.0.0/24", unset, {a, "127.88.0.0/24"}, false},
#ifndef _WIN32
      // Windows knows one variable under both spellings.
      {a, b, "127.88.0.6", "127.88.0.5", {a, "127.88.0.6"}, true},
      {"", b, unset, unset, {"", ""}, false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upper.value_or("(unset)") + " / " + c.lower.value_or("(unset)") + " / " +
                 c.noUpper.value_or("(unset)") + " / " + c.noLower.value_or("(unset)"));
    // Only the variables a case names are set: on Windows, setting one
    // spelling and unsetting the other would unset both.
    ScopedEnv noUpper("NO_PROXY", std::nullopt), noLower("no_proxy", std::nullopt);
    ScopedEnv upper("HTTP_PROXY", std::nullopt), lower("http_proxy", std::nullopt);
    std::optional<ScopedEnv> named[4];
    const auto name = [](std::optional<ScopedEnv>& slot, const char* variable,
                         const std::optional<std::string>& value) {
      if (value) slot.emplace(variable, value);
    };
    name(named[0], "http_proxy", c.lower);
    name(named[1], "HTTP_PROXY", c.upper);
    name(named[2], "no_proxy", c.noLower);
    name(named[3], "NO_PROXY", c.noUpper);
    const ProxySettings settings = proxySettings();
    EXPECT_EQ(settings.proxy, c.expected.proxy);
    EXPECT_EQ(settings.exceptions, c.expected.exceptions);
    EXPECT_EQ(proxyInForce("127.88.0.5"), c.inForce);
  }
}

}  // namespace
}  // namespace miner
