#include "platform/message_box.hpp"

#include <windows.h>

#include "platform/wide_text.hpp"

namespace platform {

void showFailure(const std::string& title, const std::string& text) {
  // The program has no window of its own by now: the box must come to the
  // front by itself, not open behind the operator's other windows.
  MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace platform
