#include "miner/settings.hpp"

#include "platform/environment.hpp"

namespace miner {

// An unset variable means the default; a variable set to the empty text is
// taken as given (an empty password is a valid setting).
const std::string& deviceUser() {
  static const std::string user = platform::getEnv("NORVYN_DEVICE_USER").value_or("root");
  return user;
}

const std::string& devicePassword() {
  static const std::string password = platform::getEnv("NORVYN_DEVICE_PASSWORD").value_or("wuzo");
  return password;
}

}  // namespace miner
