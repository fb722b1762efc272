#include "platform/terminal.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/console_mode.hpp"
#include "test_console_win32.hpp"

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
  HANDLE console = testing_support::openTestConsole();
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

// QuickEdit goes off with every other flag kept, and ENABLE_EXTENDED_FLAGS
// set, without which the console leaves QuickEdit on; it comes back as it
// was, so does insert mode.
TEST(TerminalWindowsTest, QuickEditOffKeepsTheOtherFlags) {
  const DWORD usual = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                      ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE |
                      ENABLE_EXTENDED_FLAGS;
  const struct {
    DWORD found, off;
  } cases[] = {
      {usual, usual & ~ENABLE_QUICK_EDIT_MODE},
      {usual & ~ENABLE_EXTENDED_FLAGS, usual & ~ENABLE_QUICK_EDIT_MODE},
      {ENABLE_PROCESSED_INPUT, ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modeWithoutQuickEdit(c.found), c.off) << c.found;
    EXPECT_EQ(modeRestored(c.found) & ~ENABLE_EXTENDED_FLAGS, c.found & ~ENABLE_EXTENDED_FLAGS);
    EXPECT_TRUE(modeRestored(c.found) & ENABLE_EXTENDED_FLAGS) << "else QuickEdit stays off";
  }
}

// On a console: off while a QuickEditOff lives, nested ones included, and
// as it was after the last; restoreConsoleMode puts it back at once.
TEST(TerminalWindowsTest, QuickEditIsOffForTheRunAndBackAfterIt) {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD before = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &before))
    GTEST_SKIP() << "no console to be had";
  if (!isTerminal(stdout) && !isTerminal(stderr)) GTEST_SKIP() << "the output is no console";
  const DWORD quickEdit = before | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS;
  ASSERT_TRUE(SetConsoleMode(input, quickEdit));
  const auto mode = [&] {
    DWORD now = 0;
    GetConsoleMode(input, &now);
    return now;
  };
  {
    QuickEditOff off;
    EXPECT_EQ(mode() & ENABLE_QUICK_EDIT_MODE, 0u);
    EXPECT_EQ(mode() & ~(ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS),
              quickEdit & ~(ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS));
    {
      QuickEditOff nested;
    }
    EXPECT_EQ(mode() & ENABLE_QUICK_EDIT_MODE, 0u) << "the outer one still holds it off";
  }
  EXPECT_EQ(mode() & ENABLE_QUICK_EDIT_MODE, static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE));
  {
    QuickEditOff off;
    EXPECT_EQ(mode() & ENABLE_QUICK_EDIT_MODE, 0u);
    restoreConsoleMode();  // as before std::_Exit
    EXPECT_EQ(mode() & ENABLE_QUICK_EDIT_MODE, static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE));
  }
  SetConsoleMode(input, before | ENABLE_EXTENDED_FLAGS);
  CloseHandle(input);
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
