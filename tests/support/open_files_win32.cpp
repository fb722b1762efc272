/*
 * Asks Windows for the process's handle count, which covers more than files.
 */
#include <windows.h>

#include "open_files.hpp"

namespace testing_support {

std::size_t openFiles() {
  DWORD count = 0;
  // The pseudo handle needs no closing.
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

}  // namespace testing_support
