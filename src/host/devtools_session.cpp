#include "host/devtools_session.hpp"

#include <exception>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "host/duration_text.hpp"

namespace host {

using nlohmann::json;

std::string toText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json> resultOf(const json& answer) {
  if (auto error = answer.find("error"); error != answer.end()) {
    if (error->is_object() && error->contains("message") && (*error)["message"].is_string()) {
      return fail((*error)["message"].get<std::string>());
    }
    return fail(toText(*error));
  }
  if (auto result = answer.find("result"); result != answer.end()) return *result;
  return json::object();
}

DevToolsSession::DevToolsSession(std::unique_ptr<MessageChannel> channel,
                                 std::function<void(const Event&)> onEvent, std::string endMessage)
    : channel_(std::move(channel)),
      onEvent_(std::move(onEvent)),
      endMessage_(std::move(endMessage)) {}

DevToolsSession::~DevToolsSession() { close(); }

void DevToolsSession::start() {
  channel_->run(
      [this](std::string text) {
        // A message of an unexpected shape is dropped; it never ends the reader.
        try {
          onMessage(text);
        } catch (const std::exception& e) {
          diagnostics::errorLine(std::string("dropped a message from the browser: ") + e.what());
        }
      },
      [this](const Error&) { end(endMessage_); });
}

Result<DevToolsSession::Pending> DevToolsSession::send(const std::string& method, json params,
                                                       const std::string& sessionId,
                                                       std::optional<std::int64_t> id) {
  auto waiter = std::make_shared<Waiter>();
  waiter->sessionId = sessionId;
  Pending pending{0, method, waiter->answer.get_future()};
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return fail(*ended_);
    pending.id = id ? *id : nextId_++;
    json command = {{"id", pending.id}, {"method", method}, {"params", std::move(params)}};
    if (sessionId.empty()) {
      text = toText(command);
    } else {
      text = toText({{"id", pending.id},
                     {"method", "Target.sendMessageToTarget"},
                     {"params", {{"message", toText(command)}, {"sessionId", sessionId}}}});
    }
    waiting_[pending.id] = waiter;
  }
  if (auto sent = channel_->send(std::move(text)); !sent) {
    std::lock_guard lock(mutex_);
    waiting_.erase(pending.id);
    return std::unexpected(sent.error());
  }
  return pending;
}

Result<json> DevToolsSession::await(Pending& pending, std::chrono::milliseconds limit) {
  if (limit.count() > 0 && pending.answer.wait_for(limit) != std::future_status::ready) {
    std::lock_guard lock(mutex_);
    waiting_.erase(pending.id);
    return fail("no answer from the browser to " + pending.method + " within " +
                durationText(limit));
  }
  return pending.answer.get();
}

Result<json> DevToolsSession::call(const std::string& method, json params,
                                   const std::string& sessionId, std::chrono::milliseconds limit) {
  auto pending = send(method, std::move(params), sessionId);
  if (!pending) return std::unexpected(pending.error());
  auto answer = await(*pending, limit);
  if (!answer) return std::unexpected(answer.error());
  return resultOf(*answer);
}

void DevToolsSession::onMessage(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    route(id->get<std::int64_t>(), message, false);
    return;
  }
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  Event event{message.value("method", ""), *params, {}, text};
  if (event.method == "Target.receivedMessageFromTarget") {
    json inner = json::parse(params->value("message", ""), nullptr, false);
    if (!inner.is_object()) return;
    if (auto id = inner.find("id"); id != inner.end() && id->is_number_integer()) {
      route(id->get<std::int64_t>(), inner, true);
      return;
    }
    auto innerParams = inner.find("params");
    event = {inner.value("method", ""),
             innerParams != inner.end() && innerParams->is_object() ? *innerParams : json::object(),
             params->value("sessionId", ""), params->value("message", "")};
  }
  if (onEvent_) onEvent_(event);
}

void DevToolsSession::route(std::int64_t id, const json& answer, bool fromTarget) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    const bool wrapped = !it->second->sessionId.empty();
    if (wrapped && !fromTarget && !answer.contains("error")) return;
    waiter = std::move(it->second);
    waiting_.erase(it);
  }
  waiter->answer.set_value(answer);
}

void DevToolsSession::failSession(const std::string& sessionId, const std::string& why) {
  std::vector<std::shared_ptr<Waiter>> failed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second->sessionId == sessionId) {
        failed.push_back(std::move(it->second));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& waiter : failed) waiter->answer.set_value(fail(why));
}

void DevToolsSession::end(const std::string& why) {
  std::map<std::int64_t, std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (!ended_) ended_ = why;
    waiting.swap(waiting_);
  }
  for (auto& [id, waiter] : waiting) waiter->answer.set_value(fail(why));
}

void DevToolsSession::close() {
  channel_->close();
  end(endMessage_);
}

}  // namespace host
