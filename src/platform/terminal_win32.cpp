#include "platform/terminal.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

}  // namespace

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
