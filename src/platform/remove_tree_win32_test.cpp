#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_contents.hpp"
#include "platform/paths.hpp"
#include "platform/remove_tree.hpp"
#include "platform/utf8_path.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testing_support::fileContents;

bool isLink(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Runs a program to its end; true when it exits with 0.
bool runToEnd(std::wstring line, const fs::path& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &started)) {
    return false;
  }
  // Wine hands back no usable handle for a Linux program; its work is
  // seen in the file system instead.
  WaitForSingleObject(started.hProcess, 10000);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

enum class Made { windowsLinks, linuxLinks, none };

// Makes tree\folder-link to outside and tree\file-link to outside\kept.txt.
// Windows makes symbolic links without privileges in developer mode. Wine
// answers CreateSymbolicLinkW with success and makes nothing; there the
// links are made as Linux links, which wine shows a Windows program as
// they come from Linux Chromium's profile.
Made makeLinks(const fs::path& sandbox) {
  const fs::path folderLink = sandbox / "tree/folder-link";
  const fs::path fileLink = sandbox / "tree/file-link";
  const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  CreateSymbolicLinkW(folderLink.c_str(), (sandbox / "outside").c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged);
  CreateSymbolicLinkW(fileLink.c_str(), (sandbox / "outside/kept.txt").c_str(), unprivileged);
  if (isLink(folderLink)) return Made::windowsLinks;
  if (!underWine()) return Made::none;
  // Both links, each: wine may answer before its Linux child is done, and
  // on a loaded machine a start may not take; a missing one is asked again.
  // (Wine shows a Linux link to a file as the file itself: it is there once
  // its name is.)
  const auto named = [](const fs::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  const auto both = [&] { return isLink(folderLink) && named(fileLink); };
  for (int attempt = 0; attempt < 3 && !both(); ++attempt) {
    if (!isLink(folderLink)) runToEnd(L"/bin/ln -s ../outside tree/folder-link", sandbox);
    if (!named(fileLink)) runToEnd(L"/bin/ln -s ../outside/kept.txt tree/file-link", sandbox);
    for (int i = 0; i < 100 && !both(); ++i) Sleep(50);
  }
  return both() ? Made::linuxLinks : Made::none;
}

class RemoveTreeWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = makeUniqueDir(fs::path(::testing::TempDir()), "remove_tree_win32_test-");
    ASSERT_TRUE(dir) << dir.error().message;
    sandbox_ = *dir;
    fs::create_directories(sandbox_ / "outside/inner");
    std::ofstream(sandbox_ / "outside/kept.txt") << "kept";
    std::ofstream(sandbox_ / "outside/inner/deep.txt") << "deep";
    fs::create_directories(sandbox_ / "tree/sub");
    std::ofstream(sandbox_ / "tree/sub/file.txt") << "x";
  }
  void TearDown() override {
    // The links go first, so that no cleanup here follows one; a Linux
    // link that wine cannot remove goes the Linux way.
    (void)removeTree(utf8FromPath(sandbox_ / "tree"));
    if (isLink(sandbox_ / "tree/folder-link") && underWine()) {
      runToEnd(L"/bin/rm -f tree/folder-link tree/file-link", sandbox_);
      for (int i = 0; i < 100 && isLink(sandbox_ / "tree/folder-link"); ++i) Sleep(50);
    }
    std::error_code ignored;
    if (!isLink(sandbox_ / "tree/folder-link")) fs::remove_all(sandbox_, ignored);
  }

  fs::path sandbox_;
};

TEST_F(RemoveTreeWin32Test, ALinkGoesAndWhatItPointsToStays) {
  const Made made = makeLinks(sandbox_);
  if (made == Made::none) GTEST_SKIP() << "this system lets the test make no link";

  auto removed = removeTree(utf8FromPath(sandbox_ / "tree"));
  EXPECT_EQ(fileContents(sandbox_ / "outside/kept.txt"), "kept");
  EXPECT_EQ(fileContents(sandbox_ / "outside/inner/deep.txt"), "deep");
  EXPECT_EQ(pathState(utf8FromPath(sandbox_ / "tree/sub")), PathState::absent);
  if (made == Made::windowsLinks) {
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(pathState(utf8FromPath(sandbox_ / "tree")), PathState::absent);
  } else {
    // Wine opens a Linux link's target, and removing through that handle
    // would remove the target: both links stay, and the call says so.
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().message.find(
                  "link: a link this system cannot remove without removing what it points to"),
              std::string::npos)
        << removed.error().message;
    EXPECT_TRUE(isLink(sandbox_ / "tree/folder-link"));
    EXPECT_EQ(pathState(utf8FromPath(sandbox_ / "tree/file-link")), PathState::exists);
  }
}

// A file another process holds without sharing its deletion: the call
// names it and ends, and the rest of the tree is gone. Once the file is
// let go, a second call finishes the work.
TEST_F(RemoveTreeWin32Test, AnEntryThatCannotGoIsNamedAndTheRestGoes) {
  std::ofstream(sandbox_ / "tree/held.txt") << "held";
  std::ofstream(sandbox_ / "tree/sub/other.txt") << "other";
  HANDLE held = CreateFileW((sandbox_ / "tree/held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  auto removed = removeTree(utf8FromPath(sandbox_ / "tree"));
  ASSERT_FALSE(removed);
  const std::string& message = removed.error().message;
  EXPECT_EQ(message.rfind("remove ", 0), 0u) << message;
  EXPECT_NE(message.find("held.txt: "), std::string::npos) << message;
  EXPECT_EQ(pathState(utf8FromPath(sandbox_ / "tree/sub")), PathState::absent);
  EXPECT_EQ(pathState(utf8FromPath(sandbox_ / "tree/held.txt")), PathState::exists);

  CloseHandle(held);
  auto again = removeTree(utf8FromPath(sandbox_ / "tree"));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(pathState(utf8FromPath(sandbox_ / "tree")), PathState::absent);
}

// %TEMP% itself may be a junction or symbolic link (a RAM disk, a moved
// profile): the profile folder inside it goes, and nothing the link leads
// to beyond it. (Wine resolves links when it opens the parent either way;
// Windows is where the parent must be opened through the link.)
TEST_F(RemoveTreeWin32Test, AProfileInsideALinkedTempFolderGoes) {
  const fs::path link = sandbox_ / "temp-link";
  CreateSymbolicLinkW(link.c_str(), (sandbox_ / "outside").c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const bool windowsLink = isLink(link);
  if (!windowsLink && underWine()) {
    runToEnd(L"/bin/ln -s outside temp-link", sandbox_);
    for (int i = 0; i < 100 && !isLink(link); ++i) Sleep(50);
  }
  if (!isLink(link)) GTEST_SKIP() << "this system lets the test make no link";
  fs::create_directories(sandbox_ / "outside/norvyn-1/Default/Cache");
  std::ofstream(sandbox_ / "outside/norvyn-1/Default/Cache/data_0") << "x";

  auto removed = removeTree(utf8FromPath(link / "norvyn-1"));
  EXPECT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(pathState(utf8FromPath(sandbox_ / "outside/norvyn-1")), PathState::absent);
  EXPECT_EQ(fileContents(sandbox_ / "outside/kept.txt"), "kept");
  EXPECT_TRUE(isLink(link));

  if (windowsLink) {
    RemoveDirectoryW(link.c_str());
  } else {
    runToEnd(L"/bin/rm -f temp-link", sandbox_);
    for (int i = 0; i < 100 && isLink(link); ++i) Sleep(50);
  }
}

}  // namespace
}  // namespace platform
