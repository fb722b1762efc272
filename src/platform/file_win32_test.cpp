#include "platform/file.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/utf8_path.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

// A firmware file that another program holds open, as a sync client or
// Explorer does while it renames, moves or deletes it, still reads.
TEST(FileWindowsTest, AFileHeldOpenWithDeleteAccessStillReads) {
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    pathFromUtf8("file_win32_test \xe5\x9b\xba\xe4\xbb\xb6.qzv");
  std::ofstream(path, std::ios::binary) << "image";
  const std::string name = utf8FromPath(path);
  HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  {
    auto file = File::openForReading(name);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->size().value_or(0), 5u);
  }

  auto opened = openStdioFile(name, "rb");
  ASSERT_TRUE(opened) << opened.error().message;
  std::FILE* stdio = *opened;
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stdio), 5u);
  EXPECT_EQ(std::string(buffer, 5), "image");
  std::fclose(stdio);

  CloseHandle(holder);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace platform
