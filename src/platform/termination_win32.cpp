#include "platform/termination.hpp"

#include <windows.h>

#include <utility>

namespace platform {
namespace {

std::function<void()>* terminationHandler = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
  if (terminationHandler) (*terminationHandler)();
  return TRUE;
}

}  // namespace

void onTerminationRequest(std::function<void()> handler) {
  terminationHandler = new std::function<void()>(std::move(handler));
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void ignoreBrokenPipes() {}

}  // namespace platform
