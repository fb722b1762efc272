#include "platform/paths.hpp"

#include <windows.h>

#include <random>

#include "platform/environment.hpp"
#include "platform/utf8_path.hpp"
#include "platform/wide_text.hpp"

namespace platform {

Result<std::filesystem::path> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail("GetModuleFileName: " + systemErrorText(GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path systemTempDir() {
  // GetTempPathW answers at most MAX_PATH + 1 characters with the final
  // backslash; a longer TMP is cut to the Windows folder by the system.
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  return std::filesystem::path(std::wstring(buffer, n));
}

Result<std::filesystem::path> localStateDir() {
  auto local = getEnv("LOCALAPPDATA");
  if (!local || local->empty()) return fail("LOCALAPPDATA is not set");
  return pathFromUtf8(*local) / L"norvyn";
}

Result<std::filesystem::path> makeUniqueDir(const std::filesystem::path& parent,
                                            const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto path = parent / pathFromUtf8(prefix + std::to_string(random() % 10000000000ULL));
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      return fail("mkdir " + utf8FromPath(path) + ": " + systemErrorText(code));
    }
  }
  return fail("mkdir " + utf8FromPath(parent / pathFromUtf8(prefix)) + "*: too many attempts");
}

PathState pathState(const std::string& path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return PathState::exists;
  DWORD code = GetLastError();
  return (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? PathState::absent
                                                                        : PathState::unknown;
}

// Chromium's sandbox works for an administrator on Windows: nothing to
// switch off, so nothing asks.
bool runningAsAdministrator() { return false; }

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A drive ("C:x") or an alternate data stream ("a.qzv:s") is reached
  // through ':' as a folder is through either slash.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

}  // namespace platform
