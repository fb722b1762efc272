#pragma once
// Device credentials: the user name and password of the miners' web
// interface, used by every Digest exchange. They are settings, not constants,
// so that a site with other credentials needs no rebuild:
//   NORVYN_DEVICE_USER      (default "root")
//   NORVYN_DEVICE_PASSWORD  (default "wuzo")
// Each is read from the environment once, on first use, and never changes
// afterwards. Thread-safe. Never print or log these values.

#include <string>

namespace miner {

const std::string& deviceUser();
const std::string& devicePassword();

}  // namespace miner
