#include "diagnostics/diagnostics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_contents.hpp"
#include "platform/utf8_path.hpp"
#include "working_folder.hpp"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
using testing_support::fileContents;

// The C runtime of Windows writes "\r\n" for each line end of a standard
// stream; the log itself is written as it stands.
std::string withoutCR(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(withoutCR(text));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::set<std::string> runLogNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(platform::utf8FromPath(entry.path().filename()));
  }
  return names;
}

class LogTest : public testing_support::WorkingFolderTest {
 protected:
  void TearDown() override {
    endLog();
    WorkingFolderTest::TearDown();
  }
  // A folder with a name outside any ANSI code page, as a user's may be.
  fs::path folder() const { return folder_ / platform::pathFromUtf8("用户 logs"); }
};

TEST_F(LogTest, EveryChannelReachesTheLogDatedOnceWhileTheStreamsKeepTheirForm) {
  auto file = startRunLog(folder());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->parent_path(), folder());
  // std::regex: GoogleTest's own on Windows knows no classes or counts.
  const std::string name = platform::utf8FromPath(file->filename());
  EXPECT_TRUE(std::regex_match(name, std::regex("norvyn-[0-9]{8}-[0-9]{6}-[0-9]+\\.log"))) << name;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outputLine("respond format error");
  errorLine("scan: the probe of 127.0.0.9 failed");
  datedErrorLine("listen failed");
  write(stdout, "a\tb\r\nc\n");
  write(stderr, "no line end");
  const std::string out = withoutCR(testing::internal::GetCapturedStdout());
  const std::string err = withoutCR(testing::internal::GetCapturedStderr());

  EXPECT_EQ(out, "respond format error\na\tb\nc\n");
  EXPECT_TRUE(std::regex_match(err, std::regex("scan: the probe of 127.0.0.9 failed\n"
                                                "[0-9/]{10} [0-9:]{8} listen failed\n"
                                                "no line end")))
      << err;
  const std::string log = fileContents(*file);
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  const auto logged = lines(log);
  const std::vector<std::string> texts = {"respond format error",
                                          "scan: the probe of 127.0.0.9 failed",
                                          "listen failed",
                                          "a\tb",
                                          "c",
                                          "no line end"};
  ASSERT_EQ(logged.size(), texts.size()) << fileContents(*file);
  const std::regex stamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(logged[i], m, stamp)) << logged[i];
    EXPECT_EQ(m.position(0), 0) << logged[i];
    EXPECT_EQ(m.suffix().str(), texts[i]);
  }
}

TEST_F(LogTest, KeepsTheNewestRunsAndNothingElseIsTouched) {
  struct Case {
    std::size_t earlier;  // run logs already in the folder
    std::size_t expected;
  };
  for (const Case c : {Case{0, 1}, Case{18, 19}, Case{19, 20}, Case{20, 20}, Case{27, 20}}) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    std::set<std::string> earlier;
    for (std::size_t i = 0; i < c.earlier; ++i) {
      // Older than any run of today: the name starts with the start's time.
      const std::string name = "norvyn-2001" + std::to_string(1000 + i) + "-000000-1.log";
      std::ofstream(folder() / name) << "old\n";
      earlier.insert(name);
    }
    std::ofstream(folder() / "notes.txt") << "mine\n";
    fs::create_directories(folder() / "norvyn-folder.log");

    auto file = startRunLog(folder());
    ASSERT_TRUE(file);
    errorLine("x");
    endLog();

    const auto names = runLogNames(folder());
    SCOPED_TRACE(c.earlier);
    EXPECT_TRUE(names.contains("notes.txt"));
    EXPECT_TRUE(names.contains("norvyn-folder.log"));
    EXPECT_TRUE(names.contains(platform::utf8FromPath(file->filename())));
    EXPECT_EQ(names.size(), c.expected + 2);
    // The ones removed are the oldest.
    std::size_t removed = c.earlier + 1 - c.expected;
    for (const auto& name : earlier) {
      EXPECT_EQ(names.contains(name), removed == 0) << name;
      if (removed > 0) --removed;
    }
  }
}

TEST_F(LogTest, AFolderThatCannotBeMadeCostsOneLineThenTheRunGoesOnWithoutALog) {
  std::ofstream(folder_ / "a file") << "x";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(startRunLog(folder_ / "a file" / "logs"));
  EXPECT_FALSE(startLog(folder_ / "a file" / "cli.log"));
  EXPECT_FALSE(logPath());
  errorLine("first");
  errorLine("second");
  const auto err = lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(err.size(), 3u);
  EXPECT_THAT(err[0], testing::StartsWith("norvyn: this run has no log file: cannot make "));
  EXPECT_THAT(err[0], testing::HasSubstr("a file"));
  EXPECT_EQ(err[1], "first");
  EXPECT_EQ(err[2], "second");
}

TEST_F(LogTest, ANamedLogIsAppendedTo) {
  const fs::path file = folder_ / platform::pathFromUtf8("运行.log");
  std::ofstream(file, std::ios::binary) << "earlier\n";
  EXPECT_FALSE(logPath());
  ASSERT_EQ(startLog(file), file);
  EXPECT_EQ(logPath(), file);
  testing::internal::CaptureStdout();
  outputLine("now");
  testing::internal::GetCapturedStdout();
  endLog();
  EXPECT_FALSE(logPath());
  const auto logged = lines(fileContents(file));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "earlier");
  EXPECT_THAT(logged[1], testing::EndsWith(" now"));
}

TEST_F(LogTest, ALogThatFailsMidRunCostsOneLineThenNone) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no device that is always full here";
  ASSERT_TRUE(startLog("/dev/full"));
  testing::internal::CaptureStderr();
  errorLine("first");
  errorLine("second");
  const auto err = lines(testing::internal::GetCapturedStderr());
  // Nobody is sent to a log that holds nothing of the run.
  EXPECT_FALSE(logPath());
  ASSERT_EQ(err.size(), 3u);
  EXPECT_EQ(err[0], "first");
  EXPECT_EQ(err[1], "norvyn: this run has no log file: cannot write /dev/full: " +
                        std::string(std::strerror(ENOSPC)));
  EXPECT_EQ(err[2], "second");
}

}  // namespace
}  // namespace diagnostics
