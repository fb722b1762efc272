#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_contents.hpp"
#include "platform/paths.hpp"
#include "platform/remove_tree.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testing_support::fileContents;

// The links Chromium leaves in its profile, and links to what lies outside
// the tree: each goes, nothing it points to does.
TEST(RemoveTreePosixTest, LinksGoAndWhatTheyPointToStays) {
  auto dir = makeUniqueDir(fs::path(::testing::TempDir()), "remove_tree_posix_test-");
  ASSERT_TRUE(dir) << dir.error().message;
  const fs::path sandbox = *dir;
  fs::create_directories(sandbox / "outside/inner");
  std::ofstream(sandbox / "outside/kept.txt") << "kept";
  std::ofstream(sandbox / "outside/inner/deep.txt") << "deep";
  fs::create_directories(sandbox / "tree/sub");
  std::ofstream(sandbox / "tree/sub/file.txt") << "x";
  fs::create_directory_symlink(sandbox / "outside", sandbox / "tree/folder-link");
  fs::create_directory_symlink("../../outside", sandbox / "tree/sub/relative-link");
  fs::create_symlink(sandbox / "outside/kept.txt", sandbox / "tree/file-link");
  fs::create_symlink("host-12345", sandbox / "tree/SingletonLock");  // dangling

  auto removed = removeTree((sandbox / "tree").string());
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(pathState((sandbox / "tree").string()), PathState::absent);
  EXPECT_EQ(fileContents(sandbox / "outside/kept.txt"), "kept");
  EXPECT_EQ(fileContents(sandbox / "outside/inner/deep.txt"), "deep");
  fs::remove_all(sandbox);
}

}  // namespace
}  // namespace platform
