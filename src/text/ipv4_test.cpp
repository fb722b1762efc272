// The two sets of rules an address text is read by, and the one form it is
// written in.

#include "text/ipv4.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Ipv4Test, ReadsByThePagesRulesOrTheCanonicalOnes) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> page, canonical;
  };
  const Case cases[] = {
      {"10.0.0.1", 0x0A000001, 0x0A000001},
      {"0.0.0.0", 0, 0},
      {"255.255.255.255", 0xFFFFFFFF, 0xFFFFFFFF},
      {"192.168.1.254", 0xC0A801FE, 0xC0A801FE},
      // Leading zeros: the page reads them as decimal, the command line
      // refuses them, since another tool may read them as octal.
      {"192.168.001.010", 0xC0A8010A, std::nullopt},
      {"010.0.0.1", 0x0A000001, std::nullopt},
      {"10.0.0.00", 0x0A000000, std::nullopt},
      {"1.2.3.0004", std::nullopt, std::nullopt},
      {"192.168.1.256", std::nullopt, std::nullopt},
      {"192.168.1.999", std::nullopt, std::nullopt},
      {"192.168.1", std::nullopt, std::nullopt},
      {"1.2.3.4.5", std::nullopt, std::nullopt},
      {"1.2.3.", std::nullopt, std::nullopt},
      {".1.2.3", std::nullopt, std::nullopt},
      {"1..2.3", std::nullopt, std::nullopt},
      {"192.168.1.5 ", std::nullopt, std::nullopt},
      {" 192.168.1.5", std::nullopt, std::nullopt},
      {"192.168.1.5\n", std::nullopt, std::nullopt},
      {"192.168.1.+5", std::nullopt, std::nullopt},
      {"192.168.1.-1", std::nullopt, std::nullopt},
      {"0x7f.0.0.1", std::nullopt, std::nullopt},
      {"a.b.c.d", std::nullopt, std::nullopt},
      {"1.2.3.4~1.2.3.5", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto page = Ipv4::parse(c.text);
    const auto canonical = Ipv4::parse(c.text, Ipv4Rules::canonical);
    EXPECT_EQ(page ? std::optional(page->number()) : std::nullopt, c.page) << c.text;
    EXPECT_EQ(canonical ? std::optional(canonical->number()) : std::nullopt, c.canonical) << c.text;
    // What the canonical rules take is exactly what the address writes.
    if (canonical) {
      EXPECT_EQ(canonical->text(), c.text);
    }
  }
}

TEST(Ipv4Test, WritesDottedDecimalAndOrdersByNumber) {
  EXPECT_EQ(Ipv4::parse("192.168.001.010")->text(), "192.168.1.10");
  EXPECT_EQ(Ipv4(0xC0A80105).text(), "192.168.1.5");
  const Ipv4 address(0x7F5D0203);
  EXPECT_EQ(address.network(), 0x7F5D02u);
  EXPECT_EQ(address.lastPart(), 3u);
  EXPECT_LT(*Ipv4::parse("10.0.0.9"), *Ipv4::parse("10.0.0.10"));
  EXPECT_LT(*Ipv4::parse("9.255.255.255"), *Ipv4::parse("10.0.0.0"));
}

TEST(Ipv4Test, ReadsOnePart) {
  struct Case {
    std::string text;
    std::optional<unsigned> page, canonical;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"9", 9, 9},
      {"255", 255, 255},
      {"07", 7, std::nullopt},
      {"007", 7, std::nullopt},
      {"256", std::nullopt, std::nullopt},
      {"0007", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ipv4Part(c.text), c.page) << c.text;
    EXPECT_EQ(ipv4Part(c.text, Ipv4Rules::canonical), c.canonical) << c.text;
  }
}

}  // namespace
}  // namespace text
