#include "platform/utf8_path.hpp"

namespace platform {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string lastName(std::string_view path) {
  return utf8FromPath(pathFromUtf8(path).filename());
}

}  // namespace platform
