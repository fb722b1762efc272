#pragma once
// A two-way channel of text messages: what the DevTools session needs of its
// connection. The WebSocket to the browser is the real one; tests use one
// in memory.
//
// Thread-safety: send() and close() may be called from any thread, also from
// inside the callbacks; the callbacks run on one thread, one at a time.

#include <functional>
#include <string>

#include "error.hpp"

namespace host {

class MessageChannel {
 public:
  virtual ~MessageChannel() = default;

  // Starts delivering: `onMessage` gets every message in order; `onEnd` is
  // called once when the channel ends, after which nothing more arrives.
  // Call once.
  virtual void run(std::function<void(std::string)> onMessage,
                   std::function<void(const Error&)> onEnd) = 0;

  // Queues `text` to be sent. Fails at once when the channel has ended.
  virtual Status send(std::string text) = 0;

  // Ends the channel. Idempotent.
  virtual void close() = 0;
};

}  // namespace host
