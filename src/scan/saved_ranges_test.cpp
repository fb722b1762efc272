// The saved range list: what the page's rules let through, what a damaged
// file gives, and what a save leaves on disk.

#include "scan/saved_ranges.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "file_contents.hpp"
#include "working_folder.hpp"

namespace scan {
namespace {

TEST(SavedRangesTest, EntriesFollowThePagesRules) {
  struct Case {
    std::string entry;
    bool accepted;
  };
  const Case cases[] = {
      {"10.0.0.1~10.0.0.1", true},
      {"10.0.0.1~10.0.0.254", true},
      {"192.168.001.010~192.168.001.20", true},  // leading zeros, as typed
      {"0.0.0.0~0.0.0.255", true},
      {"255.249.199.9~255.249.199.99", true},
      {"192.168.1.10~192.168.1.9", false},  // the end below the start
      {"192.168.1.2~192.168.2.5", false},   // other first three parts
      {"192.168.01.5~192.168.1.9", false},  // the same numbers, other texts
      {"192.168.1.256~192.168.1.256", false},
      {"192.168.1~192.168.1", false},
      {"192.168.1.5 ~192.168.1.5", false},
      {" 192.168.1.5~192.168.1.5", false},
      {"192.168.1.5~192.168.1.5\n", false},
      {"192.168.1.0005~192.168.1.0005", false},
      {"192.168.1.+5~192.168.1.9", false},
      {"192.168.1.5", false},
      {"192.168.1.5~192.168.1.6~192.168.1.7", false},
      {"1.2.3.4.5~1.2.3.4.5", false},
      {"a.b.c.d~a.b.c.d", false},
      {"~", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isRangeEntry(c.entry), c.accepted) << c.entry;
}

TEST(SavedRangesTest, ADamagedListKeepsWhatThePageWouldHaveMade) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
    std::size_t problems;
  };
  const Case cases[] = {
      {savedRangesText({"10.0.0.1~10.0.0.9", "10.0.1.5~10.0.1.5"}),
       {"10.0.0.1~10.0.0.9", "10.0.1.5~10.0.1.5"},
       0},
      {"[]", {}, 0},
      {R"(["10.0.0.9~10.0.0.1", "10.0.0.1~10.0.0.2", 7, null, "10.0.0.1~10.0.0.2", "x"])",
       {"10.0.0.1~10.0.0.2"},
       5},
      // Cut off half-way, not a list, not JSON, nothing at all, bad UTF-8.
      {R"(["10.0.0.1~10.0.0.9", "10.0.1)", {}, 1},
      {R"({"ranges": ["10.0.0.1~10.0.0.9"]})", {}, 1},
      {"\x89PNG\r\n", {}, 1},
      {"", {}, 1},
      {"[\"10.0.0.1~10.0.0.9\xff\"]", {}, 1},
  };
  for (const Case& c : cases) {
    SavedRanges saved = parseSavedRanges(c.text);
    EXPECT_EQ(saved.entries, c.entries) << c.text;
    EXPECT_EQ(saved.problems.size(), c.problems) << c.text;
    for (const std::string& problem : saved.problems) {
      EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
  }
  // The line tells which entry went and why, the entry quoted on one line.
  SavedRanges saved = parseSavedRanges(R"(["10.0.0.1~10.0.0.9", "10.0.0.9~10.0.0.1\n"])");
  ASSERT_EQ(saved.problems.size(), 1u);
  EXPECT_EQ(saved.problems[0],
            R"(entry 2 dropped: "10.0.0.9~10.0.0.1\n" is not a range the page accepts)");
}

using SavedRangesFileTest = testing_support::WorkingFolderTest;

TEST_F(SavedRangesFileTest, SavedEntriesComeBackInOrder) {
  std::vector<std::string> entries;
  for (int n = 255; n >= 0; --n) {
    const std::string network = "10.9." + std::to_string(n) + ".";
    entries.push_back(network + "1~" + network + "254");
  }
  // The folder is made on the first save; a later save replaces the list.
  const auto file = folder_ / "state" / "norvyn" / "ranges.json";
  ASSERT_TRUE(saveRanges(file, {"10.0.0.1~10.0.0.1"}));
  ASSERT_TRUE(saveRanges(file, entries));
  SavedRanges saved = readSavedRanges(file);
  EXPECT_EQ(saved.entries, entries);
  EXPECT_TRUE(saved.problems.empty());
}

TEST_F(SavedRangesFileTest, NoFileIsNoListAndAnUnusableOneIsOneLine) {
  SavedRanges none = readSavedRanges(folder_ / "ranges.json");
  EXPECT_TRUE(none.entries.empty());
  EXPECT_TRUE(none.problems.empty());

  // A folder where the file belongs cannot be read.
  std::filesystem::create_directory(folder_ / "ranges.json");
  SavedRanges folder = readSavedRanges(folder_ / "ranges.json");
  EXPECT_TRUE(folder.entries.empty());
  ASSERT_EQ(folder.problems.size(), 1u);
  EXPECT_NE(folder.problems[0].find("ranges.json"), std::string::npos) << folder.problems[0];

  std::ofstream(folder_ / "corrupt.json", std::ios::binary) << "[\"10.0.0.1~10.0.0.9\", \"10";
  SavedRanges corrupt = readSavedRanges(folder_ / "corrupt.json");
  EXPECT_TRUE(corrupt.entries.empty());
  ASSERT_EQ(corrupt.problems.size(), 1u);
  EXPECT_NE(corrupt.problems[0].find("corrupt.json"), std::string::npos) << corrupt.problems[0];
}

TEST_F(SavedRangesFileTest, ASaveThatCannotBeWrittenFailsAndChangesNothing) {
  // A file stands where the state folder belongs.
  std::ofstream(folder_ / "norvyn", std::ios::binary) << "not a folder";
  auto saved = saveRanges(folder_ / "norvyn" / "ranges.json", {"10.0.0.1~10.0.0.9"});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("norvyn"), std::string::npos) << saved.error().message;
  EXPECT_EQ(testing_support::fileContents(folder_ / "norvyn"), "not a folder");
}

}  // namespace
}  // namespace scan
