#include "platform/message_box.hpp"

namespace platform {

void showFailure(const std::string&, const std::string&) {}

}  // namespace platform
