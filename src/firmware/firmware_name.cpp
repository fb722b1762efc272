#include "firmware/firmware_name.hpp"

#include "text/text.hpp"

namespace firmware {

bool hasFirmwareName(const std::string& name) {
  return text::containsIgnoreCase(name, ".qzv") || text::containsIgnoreCase(name, ".auth");
}

}  // namespace firmware
