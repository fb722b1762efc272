#include "platform/termination.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/console_events.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

// Set once before any request can arrive, never freed: the system's threads
// may call into it until the process is gone.
std::function<void(EndRequest)>* terminationHandler = nullptr;

// After these the system ends the process as soon as the call returns (or a
// few seconds later): hold it, so that the program's own way out ends the
// browser and removes its profile folder first. The process's exit ends
// this wait.
void holdUntilTheProcessEnds() { Sleep(10000); }

// The reason to show at log-off or shut-down. The system takes it only from
// the thread that made the window, so others leave it here and post
// kReasonChanged to that thread.
constexpr UINT kReasonChanged = WM_APP + 1;
std::mutex reasonMutex;
std::wstring sessionEndReason;  // guarded by reasonMutex
std::atomic<HWND> sessionWindow = nullptr;

void showReason(HWND window) {
  std::lock_guard lock(reasonMutex);
  if (sessionEndReason.empty()) {
    ShutdownBlockReasonDestroy(window);
  } else {
    ShutdownBlockReasonCreate(window, sessionEndReason.c_str());
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  const EndRequest request = endRequestOfConsoleEvent(event);
  (*terminationHandler)(request);
  if (request == EndRequest::atOnce) holdUntilTheProcessEnds();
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
        (*terminationHandler)(EndRequest::atOnce);
        holdUntilTheProcessEnds();
      }
      return 0;
    case WM_CLOSE:
      (*terminationHandler)(EndRequest::stop);
      return 0;
    case kReasonChanged:
      showReason(window);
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
  sessionWindow = window;
  // A reason given before the window existed.
  showReason(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

void onTerminationRequest(std::function<void(EndRequest)> handler) {
  terminationHandler = new std::function<void(EndRequest)>(std::move(handler));
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  std::thread(listenForSessionEnd).detach();
}

void onTerminationRequest(std::function<void()> handler) {
  onTerminationRequest([handler = std::move(handler)](EndRequest) { handler(); });
}

void ignoreBrokenPipes() {}

void setSessionEndReason(const std::string& reason) {
  {
    std::lock_guard lock(reasonMutex);
    sessionEndReason = widen(reason);
  }
  if (HWND window = sessionWindow) PostMessageW(window, kReasonChanged, 0, 0);
}

}  // namespace platform
