#include "platform/terminal.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// What the console's screen shows from the cursor position `from` on.
std::wstring shownSince(HANDLE console, COORD from, DWORD length) {
  std::wstring shown(length, L'\0');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console, shown.data(), length, from, &read);
  shown.resize(read);
  return shown;
}

// A Chinese firmware name written as UTF-8 shows as itself on a console
// whose code page is not UTF-8, and the code page is left as it was.
TEST(TerminalWindowsTest, ConsoleShowsUtf8TextWhateverItsCodePage) {
  const auto openConsole = [] {
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE console = openConsole();
  if (console == INVALID_HANDLE_VALUE && AllocConsole()) console = openConsole();
  if (console == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console to be had";
  const UINT before = GetConsoleOutputCP();
  SetConsoleOutputCP(437);
  std::FILE* stream = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY), "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(isTerminal(stream));

  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
  writeText(stream, "\xe5\x9b\xba\xe4\xbb\xb6 1.qzv ok");
  EXPECT_EQ(shownSince(console, info.dwCursorPosition, 11), L"\x56fa\x4ef6 1.qzv ok");
  EXPECT_EQ(GetConsoleOutputCP(), 437u);

  SetConsoleOutputCP(before);
  std::fclose(stream);
}

// NUL is a character device, which the C runtime's _isatty takes for a
// terminal; progress bars drawn into it would only cost time.
TEST(TerminalWindowsTest, NulIsNoTerminal) {
  std::FILE* nul = _wfopen(L"NUL", L"w");
  ASSERT_NE(nul, nullptr);
  EXPECT_FALSE(isTerminal(nul));
  std::fclose(nul);
}

}  // namespace
}  // namespace platform
