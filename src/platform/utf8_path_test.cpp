#include "platform/utf8_path.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "test_folder.hpp"

namespace platform {
namespace {

// "固件" (firmware) and "临时" (temporary), as UTF-8.
const std::string kFirmwareName = "\xe5\x9b\xba\xe4\xbb\xb6.qzv";
const std::string kTempName = "\xe4\xb8\xb4\xe6\x97\xb6";

class Utf8PathTest : public ::testing::Test {
 protected:
  // A folder of each test's own: CTest runs the tests of this suite in
  // parallel processes, and one's clean-up must not empty another's folder.
  void SetUp() override {
    folder_ = testing_support::testFolder(
        std::string("utf8_path_test_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(Utf8PathTest, NamesGoToTheSystemAndComeBackUnchanged) {
  const auto path = folder_ / pathFromUtf8(kFirmwareName);
  std::ofstream(path, std::ios::binary) << "image";
  // What the folder listing says is the name as it was written.
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    listed.push_back(utf8FromPath(entry.path().filename()));
  }
  EXPECT_EQ(listed, std::vector<std::string>{kFirmwareName});

  const std::string text = utf8FromPath(path);
  EXPECT_EQ(pathState(text), PathState::exists);
  auto stdio = openStdioFile(text, "rb");
  ASSERT_TRUE(stdio) << text << ": " << stdio.error().message;
  std::FILE* file = *stdio;
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 5u);
  EXPECT_EQ(std::string(buffer), "image");
  std::fclose(file);

  auto opened = File::openForReading(text);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->size().value_or(0), 5u);
}

// The reason is the system's own text: on Windows the wide API's, in the
// user's language, not the C library's English one for the mapped errno.
TEST_F(Utf8PathTest, MissingFilesFailWithTheSystemsText) {
#ifdef _WIN32
  const std::string missingFile = systemCodeText(ERROR_FILE_NOT_FOUND);
  const std::string missingFolder = systemCodeText(ERROR_PATH_NOT_FOUND);
#else
  const std::string missingFile = systemCodeText(ENOENT);
  const std::string missingFolder = missingFile;
#endif
  struct Case {
    std::filesystem::path path;
    const char* mode;
    std::string why;
  } cases[] = {
      {folder_ / pathFromUtf8(kFirmwareName), "rb", missingFile},
      {folder_ / "missing" / pathFromUtf8(kFirmwareName), "rb", missingFolder},
      {folder_ / "missing" / "run.log", "ab", missingFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8FromPath(c.path));
    auto opened = openStdioFile(utf8FromPath(c.path), c.mode);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, c.why);
  }
#ifdef _WIN32
  EXPECT_NE(missingFolder, std::generic_category().message(ENOENT));
#endif
}

// The browser's profile folder is made inside the temporary folder, which
// on Windows lies under the user's name: one in Chinese must work.
TEST_F(Utf8PathTest, UniqueFoldersInsideAChineseNamedFolder) {
  const auto parent = folder_ / pathFromUtf8(kTempName);
  std::filesystem::create_directories(parent);
  auto made = makeUniqueDir(parent, "norvyn-");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->parent_path(), parent);
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  EXPECT_EQ(pathState(utf8FromPath(*made)), PathState::exists);
  std::filesystem::remove_all(pathFromUtf8(utf8FromPath(*made)));
  EXPECT_EQ(pathState(utf8FromPath(*made)), PathState::absent);
}

// The upload sends a firmware file under its last name alone, whatever form
// of path the operator typed.
TEST(Utf8Path, LastNameOfEachPathForm) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  const struct {
    std::string path;
    std::string onWindows, onLinux;
  } cases[] = {
      {"C:\\fw\\" + kFirmwareName, kFirmwareName, "C:\\fw\\" + kFirmwareName},
      {".\\x.qzv", "x.qzv", ".\\x.qzv"},
      {"fw/x.qzv", "x.qzv", "x.qzv"},
      {"C:x.qzv", "x.qzv", "C:x.qzv"},
      {"\\\\server\\share\\fw\\x.qzv", "x.qzv", "\\\\server\\share\\fw\\x.qzv"},
      {"fw\\sub/x.auth", "x.auth", "x.auth"},
      {"x.qzv", "x.qzv", "x.qzv"},
      {"fw/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastName(c.path), windows ? c.onWindows : c.onLinux) << c.path;
  }
}

}  // namespace
}  // namespace platform
