#pragma once
// A stand-in for the browser window that records every expression evaluated
// in it, in order, and answers each with null. Thread-safe.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/page.hpp"

namespace testing_support {

class RecordingPage : public host::Page {
 public:
  Result<nlohmann::json> evaluate(const std::string& expression) override {
    std::lock_guard lock(mutex_);
    expressions_.push_back(expression);
    return nlohmann::json(nullptr);
  }

  bool gone() const override { return gone_; }

  // From now on the window counts as gone.
  void setGone() { gone_ = true; }

  std::vector<std::string> expressions() const {
    std::lock_guard lock(mutex_);
    return expressions_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> expressions_;  // guarded by mutex_
  std::atomic<bool> gone_{false};
};

}  // namespace testing_support
