#pragma once
// Process environment. Thread-safe as long as nothing changes the
// environment while the program runs (nothing does after start-up).

#include <optional>
#include <string>

namespace platform {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> getEnv(const std::string& name);

// The value of an environment variable, or the empty text when it is unset.
std::string getEnvOrEmpty(const std::string& name);

}  // namespace platform
