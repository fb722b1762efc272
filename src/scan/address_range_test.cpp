#include "scan/address_range.hpp"

#include <gtest/gtest.h>

namespace scan {
namespace {

std::vector<std::string> range(const std::string& prefix, int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(AddressRangeTest, ExpandsEntriesAsTyped) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {{}, {}},
      {{"10.0.0.1~10.0.0.1"}, {"10.0.0.1"}},
      {{"192.168.1.250~192.168.1.255"}, range("192.168.1.", 250, 254)},
      {{"192.168.1.0~192.168.1.2"}, range("192.168.1.", 0, 2)},
      {{"192.168.1.9~192.168.1.3"}, {}},
      // Leading zeros of the first three parts stay; the last part is decimal.
      {{"192.168.001.010~192.168.001.012"}, range("192.168.001.", 10, 12)},
      // The end's first three parts play no part.
      {{"10.1.1.3~10.9.9.5"}, range("10.1.1.", 3, 5)},
      // Overlapping entries are not de-duplicated.
      {{"1.2.3.1~1.2.3.2", "1.2.3.2~1.2.3.3"}, {"1.2.3.1", "1.2.3.2", "1.2.3.2", "1.2.3.3"}},
      // Anything after a second "~" is ignored.
      {{"1.2.3.4~1.2.3.5~junk"}, {"1.2.3.4", "1.2.3.5"}},
      // Entries the page never sends are skipped; the rest still expand.
      {{"1.2.3.4", "1.2.3~1.2.3.4", "1.2.3.x~1.2.3.4", "1.2.3.4~1.2.3.", "1.2.3.4~1.2.3.-1",
        "1.2.3.4~1.2.3.99999999999", "1.2.3.300~1.2.3.400", "5.6.7.8~5.6.7.8"},
       {"5.6.7.8"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& e : c.entries) shown += e + " ";
    EXPECT_EQ(expandRanges(c.entries), c.addresses) << shown;
  }
}

TEST(AddressRangeTest, AFullNetworkGivesTwoHundredFiftyFiveAddresses) {
  auto addresses = expandRanges({"10.0.0.0~10.0.0.255"});
  ASSERT_EQ(addresses.size(), 255u);
  EXPECT_EQ(addresses.front(), "10.0.0.0");
  EXPECT_EQ(addresses.back(), "10.0.0.254");
}

TEST(AddressRangeTest, ExpandsTwoAddressesByTheSameRule) {
  auto expand = [](const char* first, const char* last) {
    std::vector<std::string> out;
    for (text::Ipv4 address : expandRange(*text::Ipv4::parse(first), *text::Ipv4::parse(last)))
      out.push_back(address.text());
    return out;
  };
  EXPECT_EQ(expand("10.0.0.1", "10.0.0.1"), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(expand("192.168.1.250", "192.168.1.255"), range("192.168.1.", 250, 254));
  EXPECT_EQ(expand("192.168.1.9", "192.168.1.3"), std::vector<std::string>{});
  EXPECT_EQ(expand("10.1.1.3", "10.9.9.5"), range("10.1.1.", 3, 5));
  EXPECT_EQ(expand("10.0.0.0", "10.0.0.255").size(), 255u);
  // Each expansion of an entry's two ends is the same addresses written out.
  EXPECT_EQ(expand("192.168.001.010", "192.168.001.012"), range("192.168.1.", 10, 12));
  for (const char* entry : {"10.0.0.1~10.0.0.1", "172.16.5.0~172.16.5.255", "1.2.3.9~1.2.3.3"}) {
    const std::string text(entry);
    const auto tilde = text.find('~');
    EXPECT_EQ(expand(text.substr(0, tilde).c_str(), text.substr(tilde + 1).c_str()),
              expandRanges({text}))
        << entry;
  }
}

}  // namespace
}  // namespace scan
