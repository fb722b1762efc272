#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "scoped_env.hpp"

namespace platform {
namespace {

using testing_support::ScopedEnv;

TEST(LocalStateDirTest, FollowsTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string> state, home;
    std::optional<std::string> expected;  // nothing: the call fails
  };
  const Case cases[] = {
      {"/var/state", "/home/op", "/var/state/norvyn"},
      {std::nullopt, "/home/op", "/home/op/.local/state/norvyn"},
      {"", "/home/op", "/home/op/.local/state/norvyn"},
      // A relative XDG_STATE_HOME is not a base directory at all.
      {"relative/state", "/home/op", "/home/op/.local/state/norvyn"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("XDG_STATE_HOME=" + c.state.value_or("(unset)") +
                 " HOME=" + c.home.value_or("(unset)"));
    ScopedEnv state("XDG_STATE_HOME", c.state);
    ScopedEnv home("HOME", c.home);
    auto dir = localStateDir();
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error().message;
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      EXPECT_FALSE(dir);
    }
  }
}

}  // namespace
}  // namespace platform
