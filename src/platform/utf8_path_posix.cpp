#include "platform/utf8_path.hpp"

#include <cerrno>

#include "platform/error_text.hpp"

namespace platform {

Result<std::FILE*> openStdioFile(const std::string& path, const char* mode) {
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) return fail(systemCodeText(errno));
  return file;
}

std::string stdioErrorText() { return systemCodeText(errno); }

}  // namespace platform
