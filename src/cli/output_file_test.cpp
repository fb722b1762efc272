#include "cli/output_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_contents.hpp"
#include "platform/utf8_path.hpp"
#include "test_folder.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& utf8Path) {
  return testing_support::fileContents(platform::pathFromUtf8(utf8Path));
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string path(const std::string& name) const {
    return platform::utf8FromPath(folder_ / platform::pathFromUtf8(name));
  }

 private:
  fs::path folder_ = testing_support::testFolder("cli-output-file");
};

// Excel takes a CSV file without the mark for the ANSI code page; JSON and
// the table are read by programs that want the bytes alone.
TEST_F(OutputFileTest, OnlyACsvFileStartsWithTheByteOrderMark) {
  const std::string csv = "ip,miner_type\r\n10.0.0.1,\xe7\x9f\xbf\xe6\x9c\xba\r\n";
  EXPECT_EQ(fileText(Format::csv, csv), "\xEF\xBB\xBF" + csv);
  EXPECT_EQ(fileText(Format::json, "[]\n"), "[]\n");
  EXPECT_EQ(fileText(Format::table, "IP  TYPE\n"), "IP  TYPE\n");
}

// The bytes land as given, line ends included, over what the file held.
TEST_F(OutputFileTest, WritesTheBytesAsGivenOverAnEarlierFile) {
  const std::string name = path("rows \xe5\x9b\xba.csv");
  {
    auto first = OutputFile::create(name);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->writeAndClose("a much longer earlier content\n"));
  }
  auto file = OutputFile::create(name);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->writeAndClose(fileText(Format::csv, "a\r\nb\r\n")));
  EXPECT_EQ(contents(name), "\xEF\xBB\xBF" "a\r\nb\r\n");
}

// A folder that does not exist: refused with the system's reason, and
// nothing made.
TEST_F(OutputFileTest, AMissingFolderIsRefusedWithTheSystemsReason) {
  const std::string name = path("missing/rows.csv");
  const auto created = OutputFile::create(name);
  ASSERT_FALSE(created);
  const auto appendable = checkAppendable(name);
  ASSERT_FALSE(appendable);
  EXPECT_FALSE(created.error().message.empty());
  EXPECT_EQ(appendable.error().message, created.error().message);
  EXPECT_FALSE(fs::exists(platform::pathFromUtf8(path("missing"))));
}

TEST_F(OutputFileTest, AnAppendableFileKeepsWhatItHeld) {
  const std::string name = path("run.log");
  ASSERT_TRUE(checkAppendable(name));  // made when missing, as the log is
  EXPECT_EQ(contents(name), "");
  {
    auto file = OutputFile::create(name);
    ASSERT_TRUE(file->writeAndClose("kept\n"));
  }
  ASSERT_TRUE(checkAppendable(name));
  EXPECT_EQ(contents(name), "kept\n");
}

}  // namespace
}  // namespace cli
