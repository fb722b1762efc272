#include "platform/profile_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "test_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ProfileFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(parent_);
    fs::create_directories(parent_);
  }
  void TearDown() override { fs::remove_all(parent_); }

  // A folder as a run of an earlier version left it: no lock file.
  fs::path leftBehind(const std::string& name) {
    const fs::path dir = parent_ / name;
    fs::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Preferences") << "{}";
    return dir;
  }

  const fs::path parent_ = testing_support::testFolder("profile_folder_test");
};

// A running instance's folder is never removed, whatever else lies beside
// it; once let go, the next sweep removes it.
TEST_F(ProfileFolderTest, OnlyFoldersNobodyHoldsAreRemoved) {
  auto mine = ProfileFolder::make(parent_, "norvyn-");
  ASSERT_TRUE(mine) << mine.error().message;
  auto other = ProfileFolder::make(parent_, "norvyn-");
  ASSERT_TRUE(other) << other.error().message;
  const fs::path mineDir = (*mine)->path();
  const fs::path otherDir = (*other)->path();
  EXPECT_TRUE(fs::is_regular_file(mineDir / kProfileLockName));
  EXPECT_EQ(detail::profileLockState(mineDir), detail::LockState::held);
  std::ofstream(otherDir / "Local State") << "{}";
  (*other)->release();
  EXPECT_EQ(detail::profileLockState(otherDir), detail::LockState::free);

  // Without a lock file: just made (young), or left by an earlier version.
  const fs::path unlocked = leftBehind("norvyn-4242");
  // Not the names the folders are made with.
  std::vector<fs::path> strangers = {leftBehind("norvyn-wine-work-1"), leftBehind("norvyn-12a"),
                                     leftBehind("norvyn-"), leftBehind("other-77")};
  std::ofstream(parent_ / "norvyn-99") << "a file, not a folder";
  strangers.push_back(parent_ / "norvyn-99");

  EXPECT_EQ(removeLeftoverProfileFolders(parent_, "norvyn-"), std::vector<fs::path>{otherDir});
  EXPECT_FALSE(fs::exists(otherDir));
  EXPECT_TRUE(fs::exists(unlocked));
  // Once it has not changed for the age given, a folder without a lock
  // file goes too; a held one stays whatever its age.
  EXPECT_EQ(removeLeftoverProfileFolders(parent_, "norvyn-", std::chrono::minutes(0)),
            std::vector<fs::path>{unlocked});
  for (const auto& stranger : strangers) EXPECT_TRUE(fs::exists(stranger)) << stranger;
  EXPECT_TRUE(fs::is_regular_file(mineDir / kProfileLockName));
  EXPECT_EQ(detail::profileLockState(mineDir), detail::LockState::held);

  (*mine)->release();
  EXPECT_EQ(removeLeftoverProfileFolders(parent_, "norvyn-"), std::vector<fs::path>{mineDir});
  for (const auto& stranger : strangers) EXPECT_TRUE(fs::exists(stranger)) << stranger;
}

TEST_F(ProfileFolderTest, TheLockIsLetGoWithTheObject) {
  fs::path dir;
  {
    auto folder = ProfileFolder::make(parent_, "norvyn-");
    ASSERT_TRUE(folder) << folder.error().message;
    dir = (*folder)->path();
    EXPECT_EQ(detail::profileLockState(dir), detail::LockState::held);
  }
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(detail::profileLockState(dir), detail::LockState::free);
  EXPECT_EQ(detail::profileLockState(parent_ / "none"), detail::LockState::missing);
}

}  // namespace
}  // namespace platform
