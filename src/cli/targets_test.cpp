#include "cli/targets.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

using Addresses = std::vector<std::string>;

TEST(Targets, FormsAndTheirAddresses) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", 1, "10.1.2.3", "10.1.2.3"},
      {"10.1.2.255", 1, "10.1.2.255", "10.1.2.255"},  // named alone, it is probed
      {"10.1.2.3~10.1.2.7", 5, "10.1.2.3", "10.1.2.7"},
      {"10.1.2.250~10.1.2.255", 5, "10.1.2.250", "10.1.2.254"},  // the page's rule
      {"10.1.2.0~10.1.2.0", 1, "10.1.2.0", "10.1.2.0"},
      {"10.1.2.3-7", 5, "10.1.2.3", "10.1.2.7"},
      {"10.1.2.0-255", 255, "10.1.2.0", "10.1.2.254"},
      {"10.1.2.0/24", 254, "10.1.2.1", "10.1.2.254"},
      {"10.1.0.0/16", 65534, "10.1.0.1", "10.1.255.254"},
      {"10.1.2.8/30", 2, "10.1.2.9", "10.1.2.10"},
      {"10.1.2.8/31", 2, "10.1.2.8", "10.1.2.9"},
      {"10.1.2.8/32", 1, "10.1.2.8", "10.1.2.8"},
  };
  for (const Case& c : cases) {
    auto got = expandTarget(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    ASSERT_EQ(got->size(), c.count) << c.text;
    EXPECT_EQ(got->front(), c.first) << c.text;
    EXPECT_EQ(got->back(), c.last) << c.text;
  }
  // Inside a /16 the .255 and .0 of every third part are hosts like any other.
  auto wide = expandTarget("10.1.0.0/16");
  EXPECT_EQ((*wide)[254], "10.1.0.255");
  EXPECT_EQ((*wide)[255], "10.1.1.0");
}

TEST(Targets, WrongTextsSayWhatIsWrong) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"", "not an address, a range or a block"},
      {"10.1.2", "not an address, a range or a block"},
      {"10.1.2.256", "not an address, a range or a block"},
      {"10.1.2.03", "not an address, a range or a block"},
      {"10.1.2.3.4", "not an address, a range or a block"},
      {" 10.1.2.3", "not an address, a range or a block"},
      {"host.example", "not an address, a range or a block"},
      {"10.1.2.3~10.1.3.9", "both ends must share their first three parts"},
      {"10.1.2.9~10.1.2.3", "the end lies below the start"},
      {"10.1.2.255~10.1.2.255", "no address to probe (a last part of 255 is never probed)"},
      {"10.1.2.3~", "not two dotted IPv4 addresses"},
      {"10.1.2.3-2", "the end lies below the start"},
      {"10.1.2.3-256", "not an address and a last part from 0 to 255"},
      {"10.1.2.3-x", "not an address and a last part from 0 to 255"},
      {"10.1.2.0/15", "a block's prefix length runs from 16 to 32"},
      {"10.1.2.0/33", "a block's prefix length runs from 16 to 32"},
      {"10.1.2.0/", "a block's prefix length runs from 16 to 32"},
      {"10.1.2.0/024", "a block's prefix length runs from 16 to 32"},
      {"10.1.2.5/24", "not the first address of its block (10.1.2.0/24)"},
      {"10.1.2/24", "not a dotted IPv4 address"},
  };
  for (const Case& c : cases) {
    auto got = expandTarget(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, "bad target \"" + c.text + "\": " + c.message);
  }
}

TEST(Targets, SeveralTargetsKeepTheirOrderAndEachAddressOnce) {
  auto got = expandTargets({"10.0.0.5-6", "10.0.0.1", "10.0.0.4~10.0.0.6", "10.0.0.1"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Addresses{"10.0.0.5", "10.0.0.6", "10.0.0.1", "10.0.0.4"}));
  auto bad = expandTargets({"10.0.0.1", "10.0.0.300"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "bad target \"10.0.0.300\": not an address, a range or a block");
}

TEST(Targets, AddressesFromScanRows) {
  EXPECT_EQ(addressesFromRows("null").value(), Addresses{});
  EXPECT_EQ(addressesFromRows(R"([{"ip":"10.0.0.2","miner_type":"S1"},{"ip":"10.0.0.1"},
                                  {"ip":"10.0.0.2"}])")
                .value(),
            (Addresses{"10.0.0.2", "10.0.0.1"}));
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> wrong = {
      {"", "not JSON"},
      {"[{\"ip\":\"10.0.0.1\"}", "not JSON"},
      {R"({"ip":"10.0.0.1"})", "not a list of rows"},
      {R"([{"ip":"10.0.0.1"},{"sn":"x"}])", "row 2 has no dotted IPv4 address in \"ip\""},
      {R"([{"ip":5}])", "row 1 has no dotted IPv4 address in \"ip\""},
      {R"([{"ip":"10.0.0.1/24"}])", "row 1 has no dotted IPv4 address in \"ip\""},
      {R"(["10.0.0.1"])", "row 1 has no dotted IPv4 address in \"ip\""},
  };
  for (const Case& c : wrong) {
    auto got = addressesFromRows(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace cli
