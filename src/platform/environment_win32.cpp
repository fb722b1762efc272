#include "platform/environment.hpp"

#include <windows.h>

#include <vector>

namespace platform {

std::optional<std::string> getEnv(const std::string& name) {
  DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::vector<char> buffer(size);
  DWORD written = GetEnvironmentVariableA(name.c_str(), buffer.data(), size);
  return std::string(buffer.data(), written);
}

std::string getEnvOrEmpty(const std::string& name) { return getEnv(name).value_or(""); }

}  // namespace platform
