#include "platform/terminal.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <mutex>

#include "platform/console_mode.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

// The console behind `stream`, or nullptr when it goes elsewhere. _isatty
// is no test: it also holds for NUL and other character devices.
HANDLE consoleOf(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

// The console's input, opened as itself: standard input may be a file or
// a pipe while the output still goes to the console.
HANDLE openConsoleInput() {
  return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The mode found before QuickEdit went off, while it is off.
std::mutex modeMutex;
int quickEditHolders = 0;             // guarded by modeMutex
HANDLE changedInput = nullptr;        // guarded by modeMutex; set while the mode is changed
DWORD originalMode = 0;               // guarded by modeMutex

// Ctrl-C in a program that takes no console events ends it without
// unwinding: the mode goes back first, then the next handler (the
// system's, which ends the process) has the event.
BOOL WINAPI restoreOnConsoleEvent(DWORD) {
  restoreConsoleMode();
  return FALSE;
}

}  // namespace

QuickEditOff::QuickEditOff() {
  std::lock_guard lock(modeMutex);
  if (quickEditHolders++ > 0) return;
  if (!consoleOf(stdout) && !consoleOf(stderr)) return;
  HANDLE input = openConsoleInput();
  if (input == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode) || !SetConsoleMode(input, modeWithoutQuickEdit(mode))) {
    CloseHandle(input);
    return;
  }
  changedInput = input;
  originalMode = mode;
  static const bool handled = SetConsoleCtrlHandler(restoreOnConsoleEvent, TRUE);
  (void)handled;
}

QuickEditOff::~QuickEditOff() {
  bool last = false;
  {
    std::lock_guard lock(modeMutex);
    last = --quickEditHolders == 0;
  }
  if (last) restoreConsoleMode();
}

void restoreConsoleMode() {
  std::lock_guard lock(modeMutex);
  if (changedInput == nullptr) return;
  SetConsoleMode(changedInput, modeRestored(originalMode));
  CloseHandle(changedInput);
  changedInput = nullptr;
}

bool isTerminal(std::FILE* stream) { return consoleOf(stream) != nullptr; }

void useBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void writeText(std::FILE* stream, std::string_view utf8) {
  if (HANDLE console = consoleOf(stream)) {
    std::fflush(stream);  // whatever went through the C runtime comes first
    const std::wstring wide = widen(utf8);
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
      if (chunk < left && IS_HIGH_SURROGATE(at[chunk - 1])) --chunk;  // keep the pair whole
      if (!WriteConsoleW(console, at, chunk, &written, nullptr) || written == 0) return;
      at += written;
      left -= written;
    }
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace platform
