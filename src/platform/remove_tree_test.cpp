#include "platform/remove_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.hpp"
#include "platform/utf8_path.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, so that tests run side by side never meet.
class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = makeUniqueDir(fs::path(::testing::TempDir()), "remove_tree_test-");
    ASSERT_TRUE(dir) << dir.error().message;
    sandbox_ = *dir;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(sandbox_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(sandbox_, ignored);
  }

  fs::path at(const std::string& utf8) const { return sandbox_ / pathFromUtf8(utf8); }
  std::string text(const std::string& utf8) const { return utf8FromPath(at(utf8)); }
  void write(const std::string& utf8, const std::string& contents) const {
    fs::create_directories(at(utf8).parent_path());
    std::ofstream(at(utf8), std::ios::binary) << contents;
  }

  fs::path sandbox_;
};

// "固件" (firmware) and "空" (empty), as UTF-8.
const std::string kFirmware = "\xe5\x9b\xba\xe4\xbb\xb6";
const std::string kEmpty = "\xe7\xa9\xba";

TEST_F(RemoveTreeTest, RemovesNestedFoldersAndTheirFiles) {
  write("tree/a/b/c/deep.txt", "deep");
  write("tree/a/one.txt", "1");
  write("tree/" + kFirmware + "/" + kFirmware + ".qzv", "image");
  fs::create_directories(at("tree/" + kEmpty));
  write("tree/a/b/read-only.txt", "r");
  fs::permissions(at("tree/a/b/read-only.txt"), fs::perms::owner_read);
  // Beside the tree, sharing the start of its name: not part of it.
  write("tree-beside/kept.txt", "kept");

  auto removed = removeTree(text("tree"));
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(pathState(text("tree")), PathState::absent);
  EXPECT_EQ(pathState(text("tree-beside/kept.txt")), PathState::exists);
}

TEST_F(RemoveTreeTest, RemovesASingleFile) {
  write("alone.txt", "x");
  write("other.txt", "y");
  auto removed = removeTree(text("alone.txt"));
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(pathState(text("alone.txt")), PathState::absent);
  EXPECT_EQ(pathState(text("other.txt")), PathState::exists);
}

// The profile folder may be gone already (removed by a first close, or
// never filled): nothing is left to do, and that is no failure.
TEST_F(RemoveTreeTest, APathThatDoesNotExistIsNoError) {
  write("file.txt", "x");
  for (const char* missing : {"missing", "missing/below",
                              "missing/"
                              "\xe5\x9b\xba"}) {
    auto removed = removeTree(text(missing));
    EXPECT_TRUE(removed) << missing << ": " << removed.error().message;
  }
  EXPECT_EQ(pathState(text("file.txt")), PathState::exists);
}

}  // namespace
}  // namespace platform
