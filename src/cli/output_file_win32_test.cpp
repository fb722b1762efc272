#include "cli/output_file.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/utf8_path.hpp"
#include "platform/wide_text.hpp"
#include "test_folder.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

// What the operator meets: a CSV that Excel holds open (Excel shares it
// for reading alone), and a folder that is not there. Each is refused with
// the system's own text, the one Explorer would show.
TEST(OutputFileWindowsTest, RefusedWithTheSystemsReason) {
  const fs::path folder = testing_support::freshTestFolder("cli-output-file-win32");
  const fs::path held = folder / platform::pathFromUtf8("rows \xe5\x9b\xba.csv");
  std::ofstream(held, std::ios::binary) << "ip\r\n";
  HANDLE excel = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(excel, INVALID_HANDLE_VALUE);

  const struct {
    fs::path file;
    DWORD code;
  } cases[] = {
      {held, ERROR_SHARING_VIOLATION},
      {folder / "missing" / "rows.csv", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    const std::string name = platform::utf8FromPath(c.file);
    SCOPED_TRACE(name);
    const auto created = OutputFile::create(name);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, platform::systemErrorText(c.code));
    const auto appendable = checkAppendable(name);
    ASSERT_FALSE(appendable);
    EXPECT_EQ(appendable.error().message, platform::systemErrorText(c.code));
  }
  CloseHandle(excel);
  EXPECT_EQ(fs::file_size(held), 4u) << "the held file is left as it was";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace cli
