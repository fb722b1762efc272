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

Result<json> resultOf(json answer) {
  if (auto error = answer.find("error"); error != answer.end()) {
    if (error->is_object() && error->contains("message") && (*error)["message"].is_string()) {
      return fail((*error)["message"].get<std::string>());
    }
    return fail(toText(*error));
  }
  if (auto result = answer.find("result"); result != answer.end()) return std::move(*result);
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
          onMessage(std::move(text));
        } catch (const std::exception& e) {
          diagnostics::errorLine(std::string("dropped a message from the browser: ") + e.what());
        }
      },
      [this](const Error&) { end(endMessage_); });
}

Result<DevToolsSession::Pending> DevToolsSession::send(const std::string& method, json params,
                                                       const std::string& sessionId,
                                                       std::optional<std::int64_t> id, Answer use) {
  auto waiter = std::make_shared<Waiter>();
  waiter->sessionId = sessionId;
  waiter->use = use;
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
  return resultOf(std::move(*answer));
}

// An answer may be a whole table of rows by value (tens of megabytes): its
// text and its parsed value are moved along, never copied.
void DevToolsSession::onMessage(std::string text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    const auto number = id->get<std::int64_t>();
    route(number, std::move(message), false);
    return;
  }
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  std::string method = message.value("method", "");
  if (method != "Target.receivedMessageFromTarget") {
    if (onEvent_) onEvent_(Event{std::move(method), std::move(*params), {}, std::move(text)});
    return;
  }
  text.clear();
  text.shrink_to_fit();
  std::string innerText;
  if (auto inner = params->find("message"); inner != params->end() && inner->is_string()) {
    innerText = std::move(inner->get_ref<std::string&>());
  }
  std::string sessionId = params->value("sessionId", "");
  message = nullptr;
  json inner = parseTargetMessage(innerText);
  if (!inner.is_object()) return;
  if (auto id = inner.find("id"); id != inner.end() && id->is_number_integer()) {
    const auto number = id->get<std::int64_t>();
    innerText.clear();
    innerText.shrink_to_fit();
    route(number, std::move(inner), true);
    return;
  }
  auto innerParams = inner.find("params");
  Event event{inner.value("method", ""),
              innerParams != inner.end() && innerParams->is_object() ? std::move(*innerParams)
                                                                     : json::object(),
              std::move(sessionId), std::move(innerText)};
  if (onEvent_) onEvent_(event);
}

// The browser writes an answer's "id" first, so by the time the value comes
// it is known whether the waiter reads it; should the id come later, the
// value is simply kept.
json DevToolsSession::parseTargetMessage(const std::string& text) {
  std::string path[3];  // the key being read at depths 1 to 3
  bool idComes = false;
  bool skipValue = false;
  auto keep = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth >= 1 && depth <= 3) {
      path[depth - 1] = parsed.get<std::string>();
      idComes = depth == 1 && path[0] == "id";
      return !(skipValue && depth == 3 && path[0] == "result" && path[1] == "result" &&
               path[2] == "value");
    }
    if (event == json::parse_event_t::value && depth == 1 && idComes) {
      idComes = false;
      if (parsed.is_number_integer()) {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(parsed.get<std::int64_t>());
        skipValue = it != waiting_.end() && it->second->use == Answer::withoutValue;
      }
    }
    return true;
  };
  return json::parse(text, keep, false);
}

void DevToolsSession::route(std::int64_t id, json answer, bool fromTarget) {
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
  waiter->answer.set_value(std::move(answer));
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
