#pragma once
// The console a Windows test writes to: the process's own, or a new one
// where it has none. INVALID_HANDLE_VALUE when neither can be had (wine
// without a terminal), for the test to skip itself.

#include <windows.h>

namespace testing_support {

inline HANDLE openTestConsole() {
  const auto open = [] {
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE console = open();
  if (console == INVALID_HANDLE_VALUE && AllocConsole()) console = open();
  return console;
}

}  // namespace testing_support
