#include "diagnostics/diagnostics.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_console_win32.hpp"

namespace diagnostics {
namespace {

// A complaint with a Chinese name, on a console whose code page is not
// UTF-8 (an English or a Chinese Windows alike), shows as itself: it takes
// the console's wide path, as the rest of norvyn-cli's output does.
TEST(DiagnosticsWindowsTest, ALineOnTheConsoleShowsChineseWhateverItsCodePage) {
  HANDLE console = testing_support::openTestConsole();
  if (console == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console to be had";
  const UINT before = GetConsoleOutputCP();
  SetConsoleOutputCP(437);
  // Standard error on the console for the length of the test.
  std::fflush(stderr);
  const int savedError = _dup(_fileno(stderr));
  const int onConsole = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY);
  ASSERT_EQ(_dup2(onConsole, _fileno(stderr)), 0);
  _setmode(_fileno(stderr), _O_BINARY);

  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
  errorLine("no saved ranges: \xe5\x9b\xba\xe4\xbb\xb6 1.qzv");  // 固件
  const std::wstring expected = L"no saved ranges: \x56fa\x4ef6 1.qzv";
  std::wstring shown(expected.size(), L'\0');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                              info.dwCursorPosition, &read);
  shown.resize(read);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);

  std::fflush(stderr);
  _dup2(savedError, _fileno(stderr));
  _close(savedError);
  _close(onConsole);  // and with it the console's handle
  SetConsoleOutputCP(before);
}

}  // namespace
}  // namespace diagnostics
