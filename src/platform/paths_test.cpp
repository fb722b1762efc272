#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/utf8_path.hpp"
#include "test_folder.hpp"

namespace platform {
namespace {

TEST(PathsTest, UniqueDirsAreNewFoldersWithThePrefixAndDigits) {
  auto parent = testing_support::freshTestFolder("paths_test_unique");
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
  auto dir = testing_support::testFolder("paths_test_state");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  const std::string text = utf8FromPath(dir);
  EXPECT_EQ(pathState(text + "/file"), PathState::exists);
  EXPECT_EQ(pathState(text), PathState::exists);
  EXPECT_EQ(pathState(text + "/missing"), PathState::absent);
  EXPECT_EQ(pathState(text + "/file/below-a-file"), PathState::absent);
  std::filesystem::remove_all(dir);
}

TEST(PathsTest, ExecutablePathNamesThisTestProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->stem(), "platform_tests");
}

TEST(PathsTest, PlainFileNamesStayInTheFolder) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"a.qzv", true},
      {"\xe5\x9b\xba\xe4\xbb\xb6.qzv", true},  // Chinese: "firmware"
      {"..a.qzv", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../a.qzv", false},
      {"sub/a.qzv", false},
      {std::string("a\0.qzv", 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
}

// The folder's own separators, and on Windows the drive and stream colon.
TEST(PathsTest, PlainFileNamesFollowTheSystemsSeparators) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  for (const char* name : {"sub\\a.qzv", "C:a.qzv", "a.qzv:stream"}) {
    EXPECT_EQ(isPlainFileName(name), !windows) << name;
  }
}

}  // namespace
}  // namespace platform
