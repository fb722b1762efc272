#include "platform/app_paths.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/environment.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

// A program entry of this test's own under App Paths, removed at the end.
// `view` is the registry view it is written in (0: this program's own).
class RegisteredProgram {
 public:
  RegisteredProgram(HKEY root, const std::string& program, REGSAM view = 0)
      : root_(root), view_(view) {
    key_ = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(program);
  }
  ~RegisteredProgram() { RegDeleteKeyExW(root_, key_.c_str(), view_, 0); }
  bool set(DWORD type, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view_, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const bool set = RegSetValueExW(key, nullptr, 0, type,
                                    reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
                     ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
  }

 private:
  HKEY root_;
  REGSAM view_;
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

// A 32-bit installer records its program where 32-bit programs see the
// registry (WOW6432Node below HKLM\Software). Whether this 64-bit program's
// own view shows it too depends on the system's list of keys the views
// share (wine shares App Paths); the 32-bit view always does.
TEST(AppPathsTest, TheThirtyTwoBitViewIsReadWhenAsked) {
  const std::string program = "norvyn-test-32-" + std::to_string(GetCurrentProcessId()) + ".exe";
  RegisteredProgram machine(HKEY_LOCAL_MACHINE, program, KEY_WOW64_32KEY);
  if (!machine.set(REG_SZ, L"C:\\Apps32\\browser.exe")) GTEST_SKIP() << "no write access to HKLM";
  EXPECT_EQ(registeredAppPath(AppPathScope::machine, program, RegistryView::wow32),
            "C:\\Apps32\\browser.exe");
}

}  // namespace
}  // namespace platform
