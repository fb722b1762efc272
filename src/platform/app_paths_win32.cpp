#include "platform/app_paths.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/wide_text.hpp"

namespace platform {

std::optional<std::string> registeredAppPath(AppPathScope scope, const std::string& program,
                                             RegistryView view) {
  const HKEY root = scope == AppPathScope::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring name =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(program);
  HKEY key = nullptr;
  const REGSAM access = KEY_QUERY_VALUE | (view == RegistryView::wow32 ? KEY_WOW64_32KEY : 0);
  if (RegOpenKeyExW(root, name.c_str(), 0, access, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  std::wstring value;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(wchar_t)) {
    value.resize(size / sizeof(wchar_t));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &size) != ERROR_SUCCESS) {
      value.clear();
    }
    value.resize(std::min<std::size_t>(value.size(), size / sizeof(wchar_t)));
  }
  RegCloseKey(key);
  // The stored text need not end in a null character.
  if (auto end = value.find(L'\0'); end != std::wstring::npos) value.resize(end);
  if (type == REG_EXPAND_SZ && !value.empty()) {
    const DWORD length = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    std::wstring expanded(length, L'\0');
    if (length > 0 && ExpandEnvironmentStringsW(value.c_str(), expanded.data(), length) > 0) {
      expanded.resize(length - 1);
      value = std::move(expanded);
    }
  }
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return narrow(value);
}

}  // namespace platform
