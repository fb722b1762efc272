#include <windows.h>

#include <algorithm>

#include "platform/durable_append.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::unexpected<Error> systemError(const char* op, const std::string& path) {
  return fail(std::string(op) + " " + path + ": " + systemErrorText(GetLastError()));
}

}  // namespace

Result<DurableAppend> DurableAppend::open(const std::string& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  // FILE_READ_DATA only because LockFileEx wants read or write access.
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return systemError("open", path);
  return DurableAppend(reinterpret_cast<std::intptr_t>(h), path);
}

void DurableAppend::close() noexcept {
  if (handle_ != -1) CloseHandle(asHandle(handle_));
  handle_ = -1;
}

Status DurableAppend::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), bytes.data(), chunk, &written, nullptr) || written == 0)
      return systemError("write", path_);
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(asHandle(handle_))) return systemError("sync", path_);
  return {};
}

Result<bool> DurableAppend::tryLock() {
  // Windows locks byte ranges, and a locked range cannot be read by others:
  // the lock covers one byte far beyond any journal's end, where no reader
  // ever looks.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  if (LockFileEx(asHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at))
    return true;
  if (GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return systemError("lock", path_);
}

}  // namespace platform
