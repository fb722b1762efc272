#include "platform/error_text.hpp"

namespace platform {

std::string errorText(const std::error_code& code) { return code.message(); }

std::string systemCodeText(int code) { return std::system_category().message(code); }

}  // namespace platform
