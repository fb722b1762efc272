#include "platform/termination.hpp"

#include <windows.h>

#include <thread>
#include <utility>

namespace platform {
namespace {

// Set once before any request can arrive, never freed: the system's threads
// may call into it until the process is gone.
std::function<void()>* terminationHandler = nullptr;

// After these the system ends the process as soon as the call returns (or a
// few seconds later): hold it, so that the program's own way out ends the
// browser and removes its profile folder first. The process's exit ends
// this wait.
void holdUntilTheProcessEnds() { Sleep(10000); }

BOOL WINAPI onConsoleEvent(DWORD event) {
  (*terminationHandler)();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    holdUntilTheProcessEnds();
  }
  return TRUE;
}

// A program without a console hears of log-off and shut-down only through a
// top-level window, and of "taskkill" without /F through its WM_CLOSE. This
// one is never shown.
LRESULT CALLBACK onWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) {
        (*terminationHandler)();
        holdUntilTheProcessEnds();
      }
      return 0;
    case WM_CLOSE:
      (*terminationHandler)();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void listenForSessionEnd() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = onWindowMessage;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"norvyn-termination";
  if (RegisterClassW(&windowClass) == 0) return;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"norvyn", 0, 0, 0, 0, 0, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

void onTerminationRequest(std::function<void()> handler) {
  terminationHandler = new std::function<void()>(std::move(handler));
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  std::thread(listenForSessionEnd).detach();
}

void ignoreBrokenPipes() {}

}  // namespace platform
