#include "platform/path_identity.hpp"

#include <filesystem>

namespace platform {

std::string pathIdentity(const std::string& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  if (error) return std::filesystem::path(path).lexically_normal().string();
  return canonical.string();
}

}  // namespace platform
