#include "platform/power_holds.hpp"

#include <windows.h>

#include "platform/termination.hpp"

namespace platform {
namespace {

class WindowsPower final : public PowerSystem {
 public:
  void keepThreadAwake(bool on) override {
    // ES_DISPLAY_REQUIRED is left out on purpose: the screen may go dark,
    // only the machine must go on running.
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
  }
  void showShutdownReason(const std::string& reason) override { setSessionEndReason(reason); }
};

}  // namespace

PowerSystem& systemPower() {
  static WindowsPower power;
  return power;
}

}  // namespace platform
