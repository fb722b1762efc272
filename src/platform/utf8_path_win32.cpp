#include "platform/utf8_path.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/wide_text.hpp"

namespace platform {

namespace {

// The C library keeps the system's own code of its last failed call in
// _doserrno beside the errno it maps it to; the code's text is the one in
// the user's language. A failure of the library's own (no system call)
// leaves it 0.
std::string lastLibraryErrorText() {
  const unsigned long code = _doserrno;
  _doserrno = 0;
  if (code != 0) return systemErrorText(code);
  return std::generic_category().message(errno);
}

}  // namespace

Result<std::FILE*> openStdioFile(const std::string& path, const char* mode) {
  if (std::string_view(mode) != "rb") {
    _doserrno = 0;
    std::FILE* file = _wfopen(widen(path).c_str(), widen(mode).c_str());
    if (file == nullptr) return fail(lastLibraryErrorText());
    return file;
  }
  // Read through CreateFileW with every sharing allowed: _wfopen refuses a
  // file that another program holds open with delete access (a sync client,
  // Explorer moving it).
  HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(systemErrorText(GetLastError()));
  _doserrno = 0;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    const std::string why = lastLibraryErrorText();
    CloseHandle(handle);
    return fail(why);
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) {
    const std::string why = lastLibraryErrorText();
    _close(fd);
    return fail(why);
  }
  return file;
}

std::string stdioErrorText() { return lastLibraryErrorText(); }

}  // namespace platform
