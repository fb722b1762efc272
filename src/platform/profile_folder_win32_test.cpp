#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/profile_folder.hpp"
#include "test_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> currentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

// What a DACL must be: protected, so a shared TEMP's inherited "Users may
// read" does not reach it, and one entry, the user's full control,
// inherited by what the browser makes inside.
void expectTheUserAlone(PSECURITY_DESCRIPTOR descriptor, PACL dacl) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &entry));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  const auto user = currentUser();
  ASSERT_FALSE(user.empty());
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid));
}

TEST(ProfileFolderWin32Test, TheFolderIsMadeToGrantTheUserAlone) {
  auto sddl = detail::ownerOnlySecurity();
  ASSERT_TRUE(sddl) << sddl.error().message;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  expectTheUserAlone(descriptor, dacl);
  LocalFree(descriptor);
}

// The folder as the system keeps it. Wine keeps no DACL of its own for a
// folder (it answers one made from the Unix mode), so only Windows shows it.
TEST(ProfileFolderWin32Test, TheFolderKeepsTheDaclItWasMadeWith) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine keeps no DACL of a folder";
  }
  const fs::path parent = testing_support::freshTestFolder("profile_folder_win32_test");
  auto folder = ProfileFolder::make(parent, "norvyn-");
  ASSERT_TRUE(folder) << folder.error().message;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW((*folder)->path().c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  expectTheUserAlone(descriptor, dacl);
  LocalFree(descriptor);
  (*folder)->release();
  fs::remove_all(parent);
}

}  // namespace
}  // namespace platform
