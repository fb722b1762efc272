#include "platform/app_paths.hpp"

#include <windows.h>

#include "platform/wide_text.hpp"

namespace platform {

std::optional<std::string> registeredAppPath(AppPathScope scope, const std::string& program) {
  const HKEY root = scope == AppPathScope::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(program);
  // REG_EXPAND_SZ values come back expanded.
  const DWORD types = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), nullptr, types, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), nullptr, types, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return narrow(value);
}

}  // namespace platform
