#include "host/page_bindings.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "host/devtools_session.hpp"

namespace host {

using nlohmann::json;

PageBindings::PageBindings(EvaluateIn evaluateIn, Post post)
    : evaluateIn_(std::move(evaluateIn)), post_(std::move(post)) {}

std::string PageBindings::script(const std::string& name) {
  return "(function () {\n"
         "  var name = " +
         toText(name) +
         ";\n"
         "  var send = window[name];\n"
         "  if (typeof send !== 'function' || typeof send.settle === 'function') return;\n"
         "  var pending = new Map();\n"
         "  var next = 0;\n"
         "  var call = function () {\n"
         "    var args = Array.prototype.slice.call(arguments);\n"
         "    var seq = ++next;\n"
         "    return new Promise(function (resolve, reject) {\n"
         "      pending.set(seq, {resolve: resolve, reject: reject});\n"
         "      send(JSON.stringify({name: name, seq: seq, args: args}));\n"
         "    });\n"
         "  };\n"
         "  call.settle = function (seq, error) {\n"
         "    var entry = pending.get(seq);\n"
         "    if (!entry) return;\n"
         "    pending.delete(seq);\n"
         "    if (error === null) entry.resolve(null); else entry.reject(error);\n"
         "  };\n"
         "  window[name] = call;\n"
         "})();";
}

void PageBindings::add(const std::string& name, PageCall call) {
  std::lock_guard lock(mutex_);
  calls_[name] = std::move(call);
}

std::vector<std::string> PageBindings::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, call] : calls_) names.push_back(name);
  return names;
}

void PageBindings::dispatch(const json& params) {
  auto text = params.find("payload");
  if (text == params.end() || !text->is_string()) return;
  json payload = json::parse(text->get<std::string>(), nullptr, false);
  if (!payload.is_object()) return;
  auto name = payload.find("name");
  auto args = payload.find("args");
  if (name == payload.end() || !name->is_string() || args == payload.end() || !args->is_array()) {
    return;
  }
  PageCall call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(name->get<std::string>());
    if (it == calls_.end()) return;
    call = it->second;
    ++running_;
  }
  auto run = [this, call = std::move(call), name = name->get<std::string>(),
              seq = payload.value("seq", json()),
              contextId = params.value("executionContextId", json()),
              args = args->get<std::vector<json>>()] {
    Status outcome;
    try {
      outcome = call(args);
    } catch (const std::exception& e) {
      // A handler that throws rejects its call instead of ending the process.
      outcome = fail(e.what());
    } catch (...) {
      outcome = fail("the handler failed");
    }
    if (!outcome)
      diagnostics::errorLine("page call " + name + " failed: " + outcome.error().message);
    settle(name, seq, contextId, outcome);
    std::lock_guard lock(mutex_);
    --running_;
    // Notified under the lock: once a waiter sees zero, this thread no
    // longer touches the bindings.
    idle_.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the call runs on the worker instead, late but
    // whole, rather than leave the page waiting on it.
    diagnostics::errorLine("page call " + name->get<std::string>() +
                           " waits for the host's worker: " + e.what());
    post_(std::move(run));
  }
}

void PageBindings::settle(const std::string& name, const json& seq, const json& contextId,
                          const Status& outcome) {
  std::string error = outcome ? "null" : toText(outcome.error().message);
  (void)evaluateIn_("window[" + toText(name) + "].settle(" + toText(seq) + ", " + error + ")",
                    contextId);
}

void PageBindings::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace host
