// Fuzzes the page bridge's inbound side on raw JSON text:
// 1. the text as the `args` array of a page call, decoded by makePageCall for
//    a handler of (std::vector<std::string>, std::string, bool, bool);
// 2. the text as the payload of a Runtime.bindingCalled event, and
// 3. the text as a whole message from the page,
// both through the window host's own dispatch (onPageMessage, dispatchCall).
//
// The host's dispatch is private and only reachable with a live browser, so
// this file opens the class up (private -> public) for itself alone and
// builds a host that has no browser and no connection: a dispatched call
// then runs its handler, and settling its promise fails at once with "the
// browser window is gone", as it does after the window closed.

// Every header that window_host.hpp pulls in comes first, so that the
// redefinition below touches that one class and nothing of the library.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.hpp"
#include "host/browser.hpp"
#include "host/devtools_socket.hpp"
#include "host/page.hpp"
#include "host/page_call.hpp"
#include "platform/child_process.hpp"

#define private public
#include "host/window_host.hpp"
#undef private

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

host::WindowHost& windowHost() {
  static host::WindowHost* made = [] {
    auto* h = new host::WindowHost();
    h->sessionId_ = "fuzz-session";
    h->calls_["run"] = makeCall();
    h->calls_["none"] = host::makePageCall(std::function<void()>([] { ++handlerRuns; }));
    return h;
  }();
  return *made;
}

bool logged(std::string_view text) {
  // These events are copied to stderr; keep the fuzzer's output readable.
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

  // 2. and 3. Through the host's dispatch.
  host::WindowHost& h = windowHost();
  json event = {{"method", "Runtime.bindingCalled"},
                {"params", {{"name", "run"}, {"payload", text}, {"executionContextId", 1}}}};
  // Known fault, kept in findings/page_call/: a member read with
  // json::value() that is present with another type (a "method" that is an
  // object, a "payload" that is a number) throws type_error 302 out of the
  // dispatch, which on the host's reader thread ends the program. Tolerated
  // here so that fuzzing goes on past it.
  auto dispatch = [&h](const std::string& message) {
    try {
      h.onPageMessage(message);
    } catch (const json::type_error& e) {
      if (e.id != 302) throw;
    }
  };
  dispatch(event.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!logged(text)) dispatch(text);
  h.waitHandlers();
  return 0;
}
