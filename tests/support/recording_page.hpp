#pragma once
// A stand-in for the browser window that records every expression the page
// handlers evaluate, in order, and answers each with null. It can also fail
// the way a broken library or an exhausted machine would: throw from the
// first evaluation whose text holds a given piece. Thread-safe.

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/page.hpp"

namespace testing_support {

class RecordingPage : public host::Page {
 public:
  Result<nlohmann::json> evaluate(const std::string& expression) override {
    std::lock_guard lock(mutex_);
    expressions_.push_back(expression);
    if (throwOn_ && expression.find(*throwOn_) != std::string::npos) {
      throwOn_.reset();
      throw std::runtime_error("injected failure");
    }
    return nlohmann::json(nullptr);
  }

  bool gone() const override { return gone_; }

  // From now on the window counts as gone.
  void setGone() { gone_ = true; }

  // The next evaluation whose expression contains `piece` is recorded and
  // then throws std::runtime_error("injected failure"); later ones do not.
  void throwOnce(std::string piece) {
    std::lock_guard lock(mutex_);
    throwOn_ = std::move(piece);
  }

  std::vector<std::string> expressions() const {
    std::lock_guard lock(mutex_);
    return expressions_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> expressions_;  // guarded by mutex_
  std::optional<std::string> throwOn_;    // guarded by mutex_
  std::atomic<bool> gone_{false};
};

}  // namespace testing_support
