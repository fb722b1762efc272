#include "platform/console_mode.hpp"

#include <windows.h>

namespace platform {

unsigned long modeWithoutQuickEdit(unsigned long mode) {
  // Without ENABLE_EXTENDED_FLAGS the console leaves QuickEdit as it was.
  return (mode & ~static_cast<unsigned long>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS;
}

unsigned long modeRestored(unsigned long original) {
  // GetConsoleMode reports QuickEdit and insert mode as they are; they are
  // set back only with ENABLE_EXTENDED_FLAGS.
  return original | ENABLE_EXTENDED_FLAGS;
}

}  // namespace platform
