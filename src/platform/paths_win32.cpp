#include "platform/paths.hpp"

#include <windows.h>

#include <random>

namespace platform {

Result<std::filesystem::path> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail("GetModuleFileName failed");
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path systemTempDir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0) return ".";
  return std::filesystem::path(std::wstring(buffer, n));
}

Result<std::filesystem::path> makeUniqueDir(const std::filesystem::path& parent,
                                            const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto path = parent / (prefix + std::to_string(random() % 10000000000ULL));
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return fail("mkdir " + path.string() + ": failed");
  }
  return fail("mkdir " + (parent / prefix).string() + "*: too many attempts");
}

PathState pathState(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return PathState::exists;
  DWORD code = GetLastError();
  return (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? PathState::absent
                                                                          : PathState::unknown;
}

bool runningAsAdministrator() { return false; }

}  // namespace platform
