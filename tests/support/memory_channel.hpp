#pragma once
// A message channel in memory, standing in for the WebSocket to the
// browser: what the code under test sends is recorded, and the test plays
// the browser by delivering messages (on its own thread, as the real
// channel's reader thread would) and by ending the channel.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/message_channel.hpp"

namespace testing_support {

class MemoryChannel : public host::MessageChannel {
 public:
  void run(std::function<void(std::string)> onMessage,
           std::function<void(const Error&)> onEnd) override {
    std::lock_guard lock(mutex_);
    onMessage_ = std::move(onMessage);
    onEnd_ = std::move(onEnd);
  }

  Status send(std::string text) override {
    std::lock_guard lock(mutex_);
    if (ended_) return fail("channel ended");
    sent_.push_back(std::move(text));
    return {};
  }

  void close() override { endNow(); }

  // The browser's side.
  void deliver(const std::string& text) {
    std::function<void(std::string)> onMessage;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      onMessage = onMessage_;
    }
    onMessage(text);
  }

  void endNow() {
    std::function<void(const Error&)> onEnd;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      onEnd = onEnd_;
    }
    if (onEnd) onEnd(Error{"ended"});
  }

  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(std::string)> onMessage_;  // guarded by mutex_
  std::function<void(const Error&)> onEnd_;     // guarded by mutex_
  std::vector<std::string> sent_;               // guarded by mutex_
  bool ended_ = false;                          // guarded by mutex_
};

}  // namespace testing_support
