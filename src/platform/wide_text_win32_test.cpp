#include "platform/wide_text.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WideTextTest, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"C:\\Users\\a", L"C:\\Users\\a"},
      {"\xe5\xbc\xa0\xe4\xb8\x89", L"\u5f20\u4e09"},                         // a Chinese user name
      {"\xf0\x9f\x98\x80", std::wstring{wchar_t(0xd83d), wchar_t(0xde00)}},  // beyond 16 bits
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(narrow(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(WideTextTest, WhatCannotBeConvertedBecomesTheReplacementCharacter) {
  EXPECT_EQ(widen("a\xff"), L"a\ufffd");
  EXPECT_EQ(narrow(std::wstring{L'a', wchar_t(0xd800)}), "a\xef\xbf\xbd");
}

TEST(WideTextTest, SystemErrorTextsComeWithoutTheirLineEnd) {
  const std::string text = systemErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
}

}  // namespace
}  // namespace platform
