#include "platform/replace_file.hpp"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/utf8_path.hpp"
#include "platform/wide_text.hpp"

namespace platform {
namespace {

std::unexpected<Error> systemError(const char* step, const std::filesystem::path& path,
                                   DWORD code) {
  return fail(std::string(step) + " " + utf8FromPath(path) + ": " + systemErrorText(code));
}

Status writeAll(HANDLE file, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
      return systemError("write", path, GetLastError());
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::filesystem::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  // A name no other writer uses: two programs saving at once each rename a
  // whole file of their own.
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = path;
    temporary += L"." + std::to_wstring(random() % 1000000000ULL) + L".tmp";
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return systemError("open", temporary, GetLastError());
  }
  if (file == INVALID_HANDLE_VALUE) return systemError("open", temporary, ERROR_FILE_EXISTS);
  Status written = writeAll(file, bytes, temporary);
  // Flushed before the rename: otherwise a crash of the machine may leave
  // the new name on an empty file.
  if (written && !FlushFileBuffers(file)) written = systemError("flush", temporary, GetLastError());
  CloseHandle(file);
  // A plain rename refuses an existing target on Windows; this one replaces
  // it, and returns only once the move is on the disk.
  if (written && !MoveFileExW(temporary.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = systemError("rename", path, GetLastError());
  }
  if (!written) DeleteFileW(temporary.c_str());
  return written;
}

}  // namespace platform
