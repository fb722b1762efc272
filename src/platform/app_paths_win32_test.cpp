#include "platform/app_paths.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/environment.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

// A program entry of this test's own under App Paths, removed at the end.
class RegisteredProgram {
 public:
  RegisteredProgram(HKEY root, const std::string& program) : root_(root) {
    key_ = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(program);
  }
  ~RegisteredProgram() { RegDeleteKeyW(root_, key_.c_str()); }
  bool set(DWORD type, const std::wstring& value) {
    return RegSetKeyValueW(root_, key_.c_str(), nullptr, type, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }

 private:
  HKEY root_;
  std::wstring key_;
};

TEST(AppPathsTest, RecordedPathsComeBackPerScope) {
  const std::string program = "norvyn-test-" + std::to_string(GetCurrentProcessId()) + ".exe";
  EXPECT_FALSE(registeredAppPath(AppPathScope::user, program));

  RegisteredProgram user(HKEY_CURRENT_USER, program);
  ASSERT_TRUE(user.set(REG_EXPAND_SZ, L"\"%SystemRoot%\\\x6d4f\x89c8\\browser.exe\""));
  EXPECT_EQ(registeredAppPath(AppPathScope::user, program),
            getEnvOrEmpty("SystemRoot") + "\\\xe6\xb5\x8f\xe8\xa7\x88\\browser.exe");
  EXPECT_FALSE(registeredAppPath(AppPathScope::machine, program));

  RegisteredProgram machine(HKEY_LOCAL_MACHINE, program);
  if (!machine.set(REG_SZ, L"D:\\Apps\\browser.exe")) GTEST_SKIP() << "no write access to HKLM";
  EXPECT_EQ(registeredAppPath(AppPathScope::machine, program), "D:\\Apps\\browser.exe");

  ASSERT_TRUE(user.set(REG_SZ, L""));
  EXPECT_FALSE(registeredAppPath(AppPathScope::user, program));
}

}  // namespace
}  // namespace platform
