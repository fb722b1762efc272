#include "platform/utf8_path.hpp"

#include "platform/wide_text.hpp"

namespace platform {

std::FILE* openStdioFile(const std::string& path, const char* mode) {
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

}  // namespace platform
