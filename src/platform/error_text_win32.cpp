#include "platform/error_text.hpp"

#include "platform/wide_text.hpp"

namespace platform {

std::string errorText(const std::error_code& code) {
  if (code.category() == std::system_category()) return systemCodeText(code.value());
  return code.message();
}

std::string systemCodeText(int code) { return systemErrorText(static_cast<unsigned long>(code)); }

}  // namespace platform
