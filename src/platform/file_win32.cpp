#include <windows.h>

#include <algorithm>

#include "platform/file.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::unexpected<Error> systemError(const char* op, const std::string& path) {
  return fail(std::string(op) + " " + path + ": " + systemErrorText(GetLastError()));
}

Result<std::intptr_t> openHandle(const std::string& path, DWORD access, DWORD disposition) {
  // Every sharing allowed: a sync client or Explorer that holds the file
  // open (even to rename or delete it) must not keep it from being read.
  HANDLE h = CreateFileW(widen(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return systemError("open", path);
  return reinterpret_cast<std::intptr_t>(h);
}

}  // namespace

Result<File> File::openForReading(const std::string& path) {
  auto handle = openHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (!handle) return std::unexpected(handle.error());
  return File(*handle, path);
}

Result<File> File::create(const std::string& path) {
  auto handle = openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  if (!handle) return std::unexpected(handle.error());
  return File(*handle, path);
}

void File::close() noexcept {
  if (handle_ != -1) CloseHandle(asHandle(handle_));
  handle_ = -1;
}

Status File::seek(std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(asHandle(handle_), distance, nullptr, FILE_BEGIN)) {
    return systemError("seek", path_);
  }
  return {};
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(asHandle(handle_), buffer, want, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return systemError("read", path_);
  }
  return static_cast<std::size_t>(got);
}

Result<std::uint64_t> File::size() {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(asHandle(handle_), &length)) return systemError("stat", path_);
  return static_cast<std::uint64_t>(length.QuadPart);
}

}  // namespace platform
