#include "cli/identity.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

// The ways one miner's MAC and serial reach us, from its firmware before and
// after an upgrade or from an older journal, all read as the same identity;
// what is not a MAC only matches itself.
TEST(Identity, NormalisedOnceAndComparedInThatForm) {
  struct Case {
    std::string mac, serial;
    Identity expected;
    bool known;
  };
  const Identity m{"02:0a:bc:00:00:01", "SN-7"};
  const std::vector<Case> cases = {
      {"02:0a:bc:00:00:01", "SN-7", m, true},
      {"02:0A:BC:00:00:01", "sn-7", m, true},
      {"02-0a-bc-00-00-01", " SN-7 ", m, true},
      {"020ABC000001", "SN-7\t", m, true},
      {"020a.bc00.0001", "Sn-7", m, true},
      {" 02:0a:bc:00:00:01 ", "SN-7", m, true},
      {"02:0a:bc:00:00", "SN-7", {"02:0a:bc:00:00", "SN-7"}, true},
      {"not-a-MAC", "x", {"not-a-mac", "X"}, true},
      {"02:0a:bc:00:00:01", "", {"02:0a:bc:00:00:01", ""}, false},
      {"", "SN-7", {"", "SN-7"}, false},
      {" ", " ", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.mac + "\" \"" + c.serial + "\"");
    const Identity got = Identity::of(c.mac, c.serial);
    EXPECT_EQ(got.mac, c.expected.mac);
    EXPECT_EQ(got.serial, c.expected.serial);
    EXPECT_EQ(got.known(), c.known);
  }
  EXPECT_TRUE(Identity::of(" ", "").none());
  EXPECT_FALSE(Identity::of("", "x").none());
}

}  // namespace
}  // namespace cli
