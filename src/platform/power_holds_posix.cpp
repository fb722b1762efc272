#include "platform/power_holds.hpp"

namespace platform {
namespace {

// Linux desktops ask for such holds through their session's bus, which a
// tool run on a farm's machines (often without a desktop) cannot count on;
// nothing here asks.
class PosixPower final : public PowerSystem {
 public:
  void keepThreadAwake(bool) override {}
  void showShutdownReason(const std::string&) override {}
};

}  // namespace

PowerSystem& systemPower() {
  static PosixPower power;
  return power;
}

}  // namespace platform
