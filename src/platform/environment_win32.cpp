#include "platform/environment.hpp"

#include <windows.h>

#include "platform/wide_text.hpp"

namespace platform {

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wideName = widen(name);
  std::wstring buffer(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // 0 is both "unset" and "set to the empty text"; only the error tells.
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    buffer.resize(n);  // n counts the terminating NUL here
  }
}

std::string getEnvOrEmpty(const std::string& name) { return getEnv(name).value_or(""); }

}  // namespace platform
