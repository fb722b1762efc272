#include "text/unicode_text.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

using namespace std::string_literals;

TEST(UnicodeText, MarkedFilesComeBackAsUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"no mark", "[{\"ip\":\"1\"}]", "[{\"ip\":\"1\"}]"},
      {"no mark, UTF-8 kept", "\xE5\x9B\xBA", "\xE5\x9B\xBA"},
      {"UTF-8 mark", "\xEF\xBB\xBF[1]\r\n", "[1]\r\n"},
      {"UTF-16 LE, as PowerShell 5.1's >", "\xFF\xFE[\0\"\0\xFA\x56\"\0]\0\r\0\n\0"s,
       "[\"\xE5\x9B\xBA\"]\r\n"},
      {"UTF-16 BE", "\xFE\xFF\0[\x56\xFA\0]"s, "[\xE5\x9B\xBA]"},
      {"UTF-16 LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"UTF-16 LE lone surrogate", "\xFF\xFE\x3D\xD8x\0"s, "\xEF\xBF\xBDx"},
      {"UTF-16 LE odd last byte", "\xFF\xFEx\0y"s, "x\xEF\xBF\xBD"},
      {"mark alone", "\xFF\xFE", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8FromMarkedText(c.bytes), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace text
