// Fuzzes the page bridge's inbound side on raw JSON text:
// 1. the text as the `args` array of a page call, decoded by makePageCall for
//    a handler of (std::vector<std::string>, std::string, bool, bool);
// 2. the text as the payload of a Runtime.bindingCalled event, through the
//    bindings' dispatch;
// 3. the text as a whole message from the browser, and as the inner message
//    of a target, through the DevTools session's routing, its page events
//    handed to the same dispatch.
// No browser: settling a call's promise fails at once, as it does after the
// window closed, and a call that finds no thread runs where it is posted.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/devtools_session.hpp"
#include "host/page_bindings.hpp"
#include "host/page_call.hpp"
#include "memory_channel.hpp"

namespace {

using nlohmann::json;

std::atomic<int> handlerRuns{0};

void handler(std::vector<std::string> list, std::string text, bool a, bool b) {
  // Touch everything decoded so that a bad value shows up under the sanitizers.
  std::size_t total = text.size() + (a ? 1 : 0) + (b ? 1 : 0);
  for (const auto& item : list) total += item.size();
  if (total == static_cast<std::size_t>(-1)) std::abort();
  ++handlerRuns;
}

host::PageCall makeCall() {
  return host::makePageCall(
      std::function<void(std::vector<std::string>, std::string, bool, bool)>(handler));
}

host::PageBindings& bindings() {
  static host::PageBindings* made = [] {
    auto* b = new host::PageBindings(
        [](const std::string&, const json&) -> Result<json> { return fail("gone"); },
        [](std::function<void()> task) { task(); });
    b->add("run", makeCall());
    b->add("none", host::makePageCall(std::function<void()>([] { ++handlerRuns; })));
    return b;
  }();
  return *made;
}

struct Browser {
  testing_support::MemoryChannel* channel;
  std::unique_ptr<host::DevToolsSession> session;
};

Browser& browser() {
  static Browser* made = [] {
    auto channel = std::make_unique<testing_support::MemoryChannel>();
    auto* b = new Browser{channel.get(), nullptr};
    b->session = std::make_unique<host::DevToolsSession>(
        std::move(channel),
        [](const host::DevToolsSession::Event& event) {
          if (event.sessionId == "fuzz-session" && event.method == "Runtime.bindingCalled") {
            bindings().dispatch(event.params);
          }
        },
        "gone");
    b->session->start();
    return b;
  }();
  return *made;
}

bool logged(std::string_view text) {
  // Dropped messages are reported on stderr; keep the fuzzer's output readable.
  return text.find("Runtime.consoleAPICalled") != std::string_view::npos ||
         text.find("Runtime.exceptionThrown") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // 1. Argument decoding alone.
  json args = json::parse(text, nullptr, false);
  if (args.is_array()) {
    static const host::PageCall call = makeCall();
    int before = handlerRuns.load();
    auto status = call(args.get<std::vector<json>>());
    // The handler runs exactly when the call succeeds.
    if (status.has_value() != (handlerRuns.load() == before + 1)) std::abort();
    if (!status && args.size() != 4 && status.error().message != "function arguments mismatch") {
      std::abort();
    }
  }

  // 2. The bindings' dispatch.
  bindings().dispatch({{"name", "run"}, {"payload", text}, {"executionContextId", 1}});

  // 3. The session's routing, the text as a browser's and as a target's message.
  if (!logged(text)) {
    Browser& b = browser();
    b.channel->deliver(text);
    b.channel->deliver(json{{"method", "Target.receivedMessageFromTarget"},
                            {"params", {{"sessionId", "fuzz-session"}, {"message", text}}}}
                           .dump(-1, ' ', false, json::error_handler_t::replace));
  }
  bindings().waitIdle();
  return 0;
}
