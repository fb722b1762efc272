#include "platform/environment.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnvironmentTest, ValuesComeBackAsUtf8) {
  // A Chinese user's profile folder, as LocalAppData names it.
  const std::wstring value = L"C:\\Users\\\u5f20\u4e09\\AppData\\Local";
  ASSERT_TRUE(SetEnvironmentVariableW(L"NORVYN_TEST_\u53d8\u91cf", value.c_str()));
  EXPECT_EQ(getEnv("NORVYN_TEST_\xe5\x8f\x98\xe9\x87\x8f"),
            "C:\\Users\\\xe5\xbc\xa0\xe4\xb8\x89\\AppData\\Local");
  SetEnvironmentVariableW(L"NORVYN_TEST_\u53d8\u91cf", nullptr);
}

TEST(EnvironmentTest, SetButEmptyIsNotUnset) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"NORVYN_TEST_EMPTY", L""));
  EXPECT_EQ(getEnv("NORVYN_TEST_EMPTY"), std::optional<std::string>(""));
  SetEnvironmentVariableW(L"NORVYN_TEST_EMPTY", nullptr);
  EXPECT_EQ(getEnv("NORVYN_TEST_EMPTY"), std::nullopt);
  EXPECT_EQ(getEnvOrEmpty("NORVYN_TEST_EMPTY"), "");
}

TEST(EnvironmentTest, LongValuesAreReadWhole) {
  const std::wstring value(5000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"NORVYN_TEST_LONG", value.c_str()));
  EXPECT_EQ(getEnv("NORVYN_TEST_LONG"), std::string(5000, 'x'));
  SetEnvironmentVariableW(L"NORVYN_TEST_LONG", nullptr);
}

}  // namespace
}  // namespace platform
