#pragma once
// What keeps a long operation from being cut short by the system: a scan or
// a batch upgrade keeps the machine from going to sleep while it runs
// (AwakeHold), and an upload under way gives a log-off or shut-down a reason
// to show the operator (ShutdownReasonHold). Both are scoped: whatever way
// the scope is left, the hold ends with it.
//
// Windows keeps a thread's wish to stay awake with the thread
// (SetThreadExecutionState), so holds count per thread: the first hold of a
// thread switches the wish on and its last switches it off, on that thread.
// The shutdown reason belongs to the process: the newest reason still held
// is the one shown. On Linux nothing asks the system for either.
//
// Thread-safe. The holds are neither copied nor moved: a hold ends on the
// thread that took it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The system calls behind the holds.
class PowerSystem {
 public:
  virtual ~PowerSystem() = default;
  // Switches the calling thread's wish to keep the system awake on or off.
  virtual void keepThreadAwake(bool on) = 0;
  // The reason a log-off or shut-down shows from now on; empty: none.
  virtual void showShutdownReason(const std::string& reason) = 0;
};

// The operating system's own calls, for the whole process.
PowerSystem& systemPower();

// The decisions: which call the holds taken so far need.
class PowerHolds {
 public:
  explicit PowerHolds(PowerSystem& system) : system_(system) {}
  PowerHolds(const PowerHolds&) = delete;
  PowerHolds& operator=(const PowerHolds&) = delete;

  void holdAwake();
  void releaseAwake();
  // Returns what releaseReason needs to end this one.
  std::uint64_t holdReason(std::string reason);
  void releaseReason(std::uint64_t id);

 private:
  PowerSystem& system_;
  std::mutex mutex_;
  std::map<std::thread::id, int> awake_;                        // guarded by mutex_
  std::vector<std::pair<std::uint64_t, std::string>> reasons_;  // guarded by mutex_, oldest first
  std::uint64_t nextReason_ = 1;                                // guarded by mutex_
};

// The holds of this process on the real system.
PowerHolds& processPowerHolds();

// While one lives, the process's holds make their calls on `system` instead
// of the operating system: how a test sees that a scan or an upload holds
// the machine awake. Take it before the work starts and end it after the
// work's last hold ended; one at a time.
class ScopedProcessPower {
 public:
  explicit ScopedProcessPower(PowerSystem& system);
  ~ScopedProcessPower();
  ScopedProcessPower(const ScopedProcessPower&) = delete;
  ScopedProcessPower& operator=(const ScopedProcessPower&) = delete;

 private:
  PowerSystem* previous_;
};

class AwakeHold {
 public:
  explicit AwakeHold(PowerHolds& holds = processPowerHolds()) : holds_(holds) {
    holds_.holdAwake();
  }
  ~AwakeHold() { holds_.releaseAwake(); }
  AwakeHold(const AwakeHold&) = delete;
  AwakeHold& operator=(const AwakeHold&) = delete;

 private:
  PowerHolds& holds_;
};

class ShutdownReasonHold {
 public:
  explicit ShutdownReasonHold(std::string reason, PowerHolds& holds = processPowerHolds())
      : holds_(holds), id_(holds_.holdReason(std::move(reason))) {}
  ~ShutdownReasonHold() { holds_.releaseReason(id_); }
  ShutdownReasonHold(const ShutdownReasonHold&) = delete;
  ShutdownReasonHold& operator=(const ShutdownReasonHold&) = delete;

 private:
  PowerHolds& holds_;
  std::uint64_t id_;
};

}  // namespace platform
