#pragma once
// A stand-in for the system's power calls (platform/power_holds.hpp) that
// records each call with the thread it was made on and, when given a
// `snapshot`, what that returned at the moment of the call (such as how
// many requests the fake miners had seen): so a test tells a hold that
// spans the work from one taken after it, or none. Thread-safe.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/power_holds.hpp"

namespace testing_support {

class RecordingPower final : public platform::PowerSystem {
 public:
  struct Call {
    std::thread::id thread;
    std::string what;      // "awake", "may sleep" or "reason: <text>"
    std::size_t seen = 0;  // the snapshot's answer then; 0 without one
    bool operator==(const Call&) const = default;
  };

  RecordingPower() = default;
  explicit RecordingPower(std::function<std::size_t()> snapshot) : snapshot_(std::move(snapshot)) {}

  void keepThreadAwake(bool on) override { add(on ? "awake" : "may sleep"); }
  void showShutdownReason(const std::string& reason) override { add("reason: " + reason); }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls' `what` alone, in order.
  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (const Call& call : calls()) out.push_back(call.what);
    return out;
  }

 private:
  void add(std::string what) {
    const std::size_t seen = snapshot_ ? snapshot_() : 0;
    std::lock_guard lock(mutex_);
    calls_.push_back({std::this_thread::get_id(), std::move(what), seen});
  }

  std::function<std::size_t()> snapshot_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_
};

}  // namespace testing_support
