#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace platform {
namespace {

TEST(PathsTest, UniqueDirsAreNewFoldersWithThePrefixAndDigits) {
  auto parent = std::filesystem::path(::testing::TempDir()) / "paths_test_unique";
  std::filesystem::remove_all(parent);
  std::filesystem::create_directories(parent);
  auto first = makeUniqueDir(parent, "norvyn-");
  auto second = makeUniqueDir(parent, "norvyn-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& dir : {*first, *second}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    std::string name = dir.filename().string();
    ASSERT_EQ(name.rfind("norvyn-", 0), 0u) << name;
    EXPECT_GT(name.size(), 7u);
    EXPECT_EQ(name.find_first_not_of("0123456789", 7), std::string::npos) << name;
  }
  std::filesystem::remove_all(parent);
}

TEST(PathsTest, PathStateTellsAbsentFromPresent) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "paths_test_state";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(pathState(dir / "file"), PathState::exists);
  EXPECT_EQ(pathState(dir), PathState::exists);
  EXPECT_EQ(pathState(dir / "missing"), PathState::absent);
  EXPECT_EQ(pathState(dir / "file" / "below-a-file"), PathState::absent);
  std::filesystem::remove_all(dir);
}

TEST(PathsTest, ExecutablePathNamesThisTestProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "platform_tests");
}

}  // namespace
}  // namespace platform
