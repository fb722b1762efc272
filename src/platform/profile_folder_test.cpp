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

  // A folder as a run of an earlier version left it: no lock file, last
  // changed `age` ago.
  fs::path leftBehind(const std::string& name, std::chrono::minutes age) {
    const fs::path dir = parent_ / name;
    fs::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Preferences") << "{}";
    fs::last_write_time(dir, fs::file_time_type::clock::now() - age);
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

  const fs::path old = leftBehind("norvyn-4242", std::chrono::minutes(30));
  const fs::path young = leftBehind("norvyn-4343", std::chrono::minutes(1));
  // Not the names the folders are made with.
  std::vector<fs::path> strangers = {leftBehind("norvyn-wine-work-1", std::chrono::minutes(30)),
                                     leftBehind("norvyn-12a", std::chrono::minutes(30)),
                                     leftBehind("norvyn-", std::chrono::minutes(30)),
                                     leftBehind("other-77", std::chrono::minutes(30))};
  std::ofstream(parent_ / "norvyn-99") << "a file, not a folder";
  strangers.push_back(parent_ / "norvyn-99");

  auto removed = removeLeftoverProfileFolders(parent_, "norvyn-");
  EXPECT_THAT(removed, ::testing::UnorderedElementsAre(otherDir, old));
  EXPECT_FALSE(fs::exists(otherDir));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
  for (const auto& stranger : strangers) EXPECT_TRUE(fs::exists(stranger)) << stranger;
  EXPECT_TRUE(fs::is_regular_file(mineDir / kProfileLockName));
  EXPECT_EQ(detail::profileLockState(mineDir), detail::LockState::held);

  (*mine)->release();
  EXPECT_EQ(removeLeftoverProfileFolders(parent_, "norvyn-"), std::vector<fs::path>{mineDir});
  EXPECT_TRUE(fs::exists(young));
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
