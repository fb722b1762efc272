#include "platform/environment.hpp"

#include <cstdlib>

namespace platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string getEnvOrEmpty(const std::string& name) { return getEnv(name).value_or(""); }

}  // namespace platform
