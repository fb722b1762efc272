#pragma once
// The WebSocket to the browser's DevTools endpoint: text messages in and
// out, nothing about the protocol they carry. This is the only place that
// knows Boost.Beast, which keeps its compile cost in one file.
//
// One I/O thread owns the socket once run() is called: it reads messages
// and hands them to the callback, and it writes what send() queued, so a
// read and writes never race on the stream.
//
// Thread-safety: send() and close() may be called from any thread, also from
// inside the callbacks. The callbacks run on the I/O thread, one at a time;
// they must not block for long, or messages queue up behind them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "error.hpp"
#include "host/message_channel.hpp"

namespace host {

class DevToolsSocket final : public MessageChannel {
 public:
  // Connects to `url` ("ws://ADDRESS:PORT/PATH"; an IP address, no name
  // lookup) and completes the WebSocket handshake with `origin` as the
  // Origin header, all within `limit`.
  static Result<std::unique_ptr<DevToolsSocket>> connect(const std::string& url,
                                                         const std::string& origin,
                                                         std::chrono::milliseconds limit);

  DevToolsSocket(const DevToolsSocket&) = delete;
  DevToolsSocket& operator=(const DevToolsSocket&) = delete;
  ~DevToolsSocket() override;  // close()

  // Starts the I/O thread: `onMessage` gets every text message in order;
  // `onEnd` is called once when the connection ends (the peer closed it,
  // reading or writing failed, or close() was called), after which nothing
  // more is read. Call once.
  void run(std::function<void(std::string)> onMessage,
           std::function<void(const Error&)> onEnd) override;

  // Queues `text` to be sent as one text message. Fails at once when the
  // connection has already ended; a write that fails later ends it.
  Status send(std::string text) override;

  // Ends the connection and, unless called on the I/O thread, waits for
  // that thread to finish. Idempotent.
  void close() override;

  struct Impl;

 private:
  explicit DevToolsSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
