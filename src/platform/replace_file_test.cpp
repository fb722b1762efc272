// A replaced file holds exactly the new bytes, and nothing else is left in
// its folder; a replacement that cannot happen leaves what was there.

#include "platform/replace_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "file_contents.hpp"
#include "working_folder.hpp"

namespace platform {
namespace {

using ReplaceFileTest = testing_support::WorkingFolderTest;

std::size_t entriesIn(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST_F(ReplaceFileTest, TheFileHoldsTheNewBytesAlone) {
  struct Case {
    std::optional<std::string> before;
    std::string bytes;
  };
  const Case cases[] = {
      {std::nullopt, "[\"10.0.0.1~10.0.0.9\"]"},
      {"a much longer list than the one that replaces it", "[]"},
      {"[]", std::string("\0\xff\n\r\n", 5)},
      {"x", ""},
      {std::nullopt, std::string(3 << 20, 'r')},
  };
  const auto file = folder_ / "ranges.json";
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (c.before) std::ofstream(file, std::ios::binary) << *c.before;
    ASSERT_TRUE(replaceFile(file, c.bytes)) << c.bytes.size();
    EXPECT_EQ(testing_support::fileContents(file), c.bytes);
    EXPECT_EQ(entriesIn(folder_), 1u) << "a temporary file was left behind";
  }
}

// Whoever still has the old file (a reader that opened it, or another name
// for it) keeps the old content whole: the new bytes go to a new file, never
// over the old one, which a crash half-way would leave cut off.
TEST_F(ReplaceFileTest, TheOldFileIsReplacedNotOverwritten) {
  const auto file = folder_ / "ranges.json";
  const auto otherName = folder_ / "ranges.json.link";
  const std::string before = "[\"10.0.0.1~10.0.0.9\",\"10.0.1.1~10.0.1.9\"]";
  std::ofstream(file, std::ios::binary) << before;
  std::filesystem::create_hard_link(file, otherName);

  ASSERT_TRUE(replaceFile(file, "[]"));
  EXPECT_EQ(testing_support::fileContents(file), "[]");
  EXPECT_EQ(testing_support::fileContents(otherName), before);
  EXPECT_EQ(entriesIn(folder_), 2u) << "a temporary file was left behind";
}

TEST_F(ReplaceFileTest, AFailedReplacementLeavesWhatWasThere) {
  // No folder to write in: nothing is made, and the error names the place.
  auto missing = replaceFile(folder_ / "absent" / "ranges.json", "[]");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent"), std::string::npos) << missing.error().message;
  EXPECT_EQ(entriesIn(folder_), 0u);

  // A folder where the file belongs cannot be replaced by a file; the folder
  // and what it holds stay, and no temporary file is left.
  const auto taken = folder_ / "ranges.json";
  std::filesystem::create_directory(taken);
  std::ofstream(taken / "inside") << "kept";
  EXPECT_FALSE(replaceFile(taken, "[]"));
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_EQ(testing_support::fileContents(taken / "inside"), "kept");
  EXPECT_EQ(entriesIn(folder_), 1u);
}

}  // namespace
}  // namespace platform
