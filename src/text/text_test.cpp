#include "text/text.hpp"

#include <gtest/gtest.h>

#include <array>

namespace text {
namespace {

TEST(Text, CaseBlanksAndHex) {
  EXPECT_TRUE(equalsIgnoreCase("WWW-Authenticate", "www-authenticate"));
  EXPECT_FALSE(equalsIgnoreCase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equalsIgnoreCase("\xC9", "\xE9"));  // not a letter outside ASCII
  EXPECT_TRUE(containsIgnoreCase("FW.QZV.bak", ".qzv"));
  EXPECT_TRUE(containsIgnoreCase("fw.Auth", ".AUTH"));
  EXPECT_FALSE(containsIgnoreCase("fw.qz", ".qzv"));
  EXPECT_FALSE(containsIgnoreCase("fw\xC9.qzv", "\xE9"));
  EXPECT_EQ(trimBlanks(" \t auth-int \t"), "auth-int");
  EXPECT_EQ(trimBlanks(" \n "), "\n");
  EXPECT_EQ(trimBlanks("   "), "");
  const std::array<unsigned char, 4> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexEncode(bytes), "000fa0ff");
}

TEST(Text, HostAndPort) {
  struct Case {
    const char* text;
    std::optional<HostPort> expected;
  } cases[] = {
      {"127.0.0.1:0", HostPort{"127.0.0.1", 0}},
      {"127.0.0.1:65535", HostPort{"127.0.0.1", 65535}},
      {"[::1]:9222", HostPort{"::1", 9222}},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:80a", std::nullopt},
      {"127.0.0.1:000080", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = splitHostPort(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->host, c.expected->host) << c.text;
      EXPECT_EQ(got->port, c.expected->port) << c.text;
    }
  }
}

}  // namespace
}  // namespace text
