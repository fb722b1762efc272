#pragma once
// The DevTools protocol over one message channel: commands numbered from one
// counter, each answer routed by its id to whoever waits for it, everything
// else handed on as an event.
//
// A command for an attached target travels inside Target.sendMessageToTarget
// under the same id, with the target's session id; the target's answers and
// events come back inside Target.receivedMessageFromTarget. Such a command
// is answered by its inner answer; the browser's own answer to the wrapping
// only counts when it is an error, since then no inner answer will come.
//
// Thread-safety: every member may be called from any thread. The event
// handler runs on the channel's thread, one event at a time; it must not
// wait for an answer, which that same thread would have to deliver.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "error.hpp"
#include "host/message_channel.hpp"

namespace host {

class DevToolsSession {
 public:
  struct Event {
    std::string method;
    nlohmann::json params;  // an object
    std::string sessionId;  // empty for the browser's own events
    std::string raw;        // the event's text as it came (a target's: the inner text)
  };

  // `endMessage` is what waiting and later commands fail with once the
  // channel has ended.
  DevToolsSession(std::unique_ptr<MessageChannel> channel,
                  std::function<void(const Event&)> onEvent, std::string endMessage);
  DevToolsSession(const DevToolsSession&) = delete;
  DevToolsSession& operator=(const DevToolsSession&) = delete;
  ~DevToolsSession();  // close()

  // Starts reading from the channel. Call once.
  void start();

  // What the caller reads of an answer. A push into the page reads only
  // whether its expression threw: the value it gives back may be a whole
  // table of rows, which is then skipped while the answer is parsed.
  enum class Answer { whole, withoutValue };

  struct Pending {
    std::int64_t id;
    std::string method;
    std::future<Result<nlohmann::json>> answer;
  };

  // Sends a command to the browser, or with a `sessionId` to that attached
  // target. `id` fixes the command's id; otherwise the next one of the
  // counter is taken (the counter starts at 2). Fails at once once the
  // channel has ended.
  // With Answer::withoutValue the answer's "result.result.value" is left
  // out (an evaluation's value), all else kept.
  Result<Pending> send(const std::string& method, nlohmann::json params,
                       const std::string& sessionId = {},
                       std::optional<std::int64_t> id = std::nullopt,
                       Answer use = Answer::whole);

  // The whole answer object ("result" or "error"). A zero `limit` waits
  // until the answer comes or the command is failed.
  Result<nlohmann::json> await(Pending& pending, std::chrono::milliseconds limit);

  // send() and await(): the answer's "result", or the browser's error
  // message.
  Result<nlohmann::json> call(const std::string& method, nlohmann::json params,
                              const std::string& sessionId = {},
                              std::chrono::milliseconds limit = {});

  // Fails the commands waiting for an answer from `sessionId` with `why`;
  // the channel stays usable.
  void failSession(const std::string& sessionId, const std::string& why);

  // Fails every waiting command and every later one with `why`.
  void end(const std::string& why);

  // Ends the channel; waiting commands fail. Idempotent.
  void close();

 private:
  struct Waiter {
    std::string sessionId;
    Answer use = Answer::whole;
    std::promise<Result<nlohmann::json>> answer;
  };

  void onMessage(std::string text);
  // A target's message, parsed; an answer read without its value has the
  // value skipped on the way.
  nlohmann::json parseTargetMessage(const std::string& text);
  // The one place where an answer meets its waiter.
  void route(std::int64_t id, nlohmann::json answer, bool fromTarget);

  std::unique_ptr<MessageChannel> channel_;
  std::function<void(const Event&)> onEvent_;
  const std::string endMessage_;

  std::mutex mutex_;
  std::int64_t nextId_ = 2;                                  // guarded by mutex_
  std::map<std::int64_t, std::shared_ptr<Waiter>> waiting_;  // guarded by mutex_
  std::optional<std::string> ended_;                         // guarded by mutex_: why
};

// The "result" of an answer object, or its error message.
Result<nlohmann::json> resultOf(nlohmann::json answer);

// JSON text of `value`, with bytes that are not UTF-8 replaced instead of
// failing: texts from the page or from files may hold such bytes, and the
// protocol wants valid JSON.
std::string toText(const nlohmann::json& value);

}  // namespace host
