#include "platform/utf8_path.hpp"

namespace platform {

std::FILE* openStdioFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace platform
