#include "platform/power_holds.hpp"

#include <algorithm>
#include <atomic>

namespace platform {

void PowerHolds::holdAwake() {
  std::lock_guard lock(mutex_);
  if (awake_[std::this_thread::get_id()]++ == 0) system_.keepThreadAwake(true);
}

void PowerHolds::releaseAwake() {
  std::lock_guard lock(mutex_);
  auto it = awake_.find(std::this_thread::get_id());
  if (it == awake_.end()) return;
  if (--it->second == 0) {
    awake_.erase(it);
    system_.keepThreadAwake(false);
  }
}

std::uint64_t PowerHolds::holdReason(std::string reason) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextReason_++;
  reasons_.emplace_back(id, std::move(reason));
  system_.showShutdownReason(reasons_.back().second);
  return id;
}

void PowerHolds::releaseReason(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(reasons_.begin(), reasons_.end(),
                         [id](const auto& held) { return held.first == id; });
  if (it == reasons_.end()) return;
  const bool shown = std::next(it) == reasons_.end();
  reasons_.erase(it);
  if (shown) system_.showShutdownReason(reasons_.empty() ? std::string() : reasons_.back().second);
}

namespace {

// The system the process's holds call: the operating system's, or a test's.
class ProcessPower final : public PowerSystem {
 public:
  void keepThreadAwake(bool on) override { target_.load()->keepThreadAwake(on); }
  void showShutdownReason(const std::string& reason) override {
    target_.load()->showShutdownReason(reason);
  }
  PowerSystem* exchange(PowerSystem* target) { return target_.exchange(target); }

 private:
  std::atomic<PowerSystem*> target_{&systemPower()};
};

ProcessPower& processPower() {
  // Never destroyed, as the holds below.
  static ProcessPower* power = new ProcessPower();
  return *power;
}

}  // namespace

PowerHolds& processPowerHolds() {
  // Never destroyed: a thread may end its hold while the process exits.
  static PowerHolds* holds = new PowerHolds(processPower());
  return *holds;
}

ScopedProcessPower::ScopedProcessPower(PowerSystem& system)
    : previous_(processPower().exchange(&system)) {}

ScopedProcessPower::~ScopedProcessPower() { processPower().exchange(previous_); }

}  // namespace platform
