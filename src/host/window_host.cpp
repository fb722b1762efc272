#include "host/window_host.hpp"

#include <filesystem>
#include <regex>
#include <system_error>

#include "diagnostics/diagnostics.hpp"

#include "host/devtools_socket.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace host {

using nlohmann::json;

namespace {

// The origin the host connects with; the browser is told to accept exactly
// this one (--remote-allow-origins).
constexpr const char* kOrigin = "http://127.0.0.1";
constexpr const char* kGone = "the browser window is gone";
constexpr const char* kPageDown = "the page is being brought back";
constexpr const char* kAskedToEnd = "asked to end during start-up";

std::string describe(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Texts from the page or from files may hold invalid UTF-8; the protocol
// wants valid JSON text, so such bytes are replaced instead of throwing.
std::string toText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The answer's "result", or its error message.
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

// What an evaluation that threw reports: the exception's description (an
// Error's message and stack), or the thrown value itself, or the
// protocol's summary.
std::string exceptionText(const json& details) {
  if (auto exception = details.find("exception"); exception != details.end()) {
    if (auto description = exception->find("description");
        description != exception->end() && description->is_string()) {
      return description->get<std::string>();
    }
    if (auto value = exception->find("value"); value != exception->end()) {
      return value->is_string() ? value->get<std::string>() : toText(*value);
    }
  }
  return details.value("text", "exception");
}

// The page side of a bound function, run in every new document and once in
// the current one. Runtime.addBinding has put a raw function under `name`
// that only sends a text; this replaces it with one that returns a promise,
// sends {name, seq, args}, and keeps the promise's settle functions until
// the host calls settle(seq, error) in the same document.
std::string bindingScript(const std::string& name) {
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

}  // namespace

struct WindowHost::Waiter {
  bool toPage = false;
  std::promise<Result<json>> answer;
};

// ---- start ----------------------------------------------------------------

Result<std::unique_ptr<WindowHost>> WindowHost::start(const WindowSettings& settings,
                                                      std::stop_token stop) {
  std::unique_ptr<WindowHost> host(new WindowHost());
  host->worker_ = std::thread([raw = host.get()] { raw->runTasks(); });
  // A request to end that comes while starting cuts every wait short; the
  // failed start then ends the browser and removes the profile folder.
  std::stop_callback onStop(stop, [raw = host.get()] { raw->abandonStart(); });
  auto failed = [&host, &stop](const Error& error) -> std::unexpected<Error> {
    (void)host->close();
    return std::unexpected(stop.stop_requested() ? Error{kAskedToEnd} : error);
  };
  const auto limit = settings.startWait;
  const auto step = [&stop](Status status) -> Status {
    if (stop.stop_requested()) return fail(kAskedToEnd);
    return status;
  };
  if (auto launched = step(stop.stop_requested() ? Status{} : host->launch(settings)); !launched) {
    return failed(launched.error());
  }
  auto endpoint = host->readEndpoint(limit);
  if (!endpoint) return failed(endpoint.error());
  if (auto done = step(host->connect(*endpoint, limit)); !done) return failed(done.error());
  if (auto done = step(host->discover(limit)); !done) return failed(done.error());
  if (auto done = step(host->attach(limit)); !done) return failed(done.error());
  if (auto done = step(host->enableDomains(limit)); !done) return failed(done.error());
  if (auto done = step(host->findWindow(limit)); !done) return failed(done.error());
  return host;
}

void WindowHost::abandonStart() {
  bool launched;
  {
    std::lock_guard lock(mutex_);
    startAbandoned_ = true;
    launched = browserLaunched_;
    changed_.notify_all();
  }
  failWaiting(kAskedToEnd);
  // Ending the browser also cuts short a connection being made to it.
  if (launched) browser_->kill();
}

Status WindowHost::launch(const WindowSettings& settings) {
  auto program = findBrowser(settings.systemBrowsers);
  if (!program) return std::unexpected(program.error());
  if (settings.profileFolder.empty()) {
    auto dir = platform::makeUniqueDir(platform::systemTempDir(), "norvyn-");
    if (!dir) return std::unexpected(dir.error());
    profileDir_ = dir->string();
    ownsProfileDir_ = true;
  } else {
    profileDir_ = settings.profileFolder;
  }
  std::vector<std::string> argv = {*program};
  for (auto& arg : browserCommandLine(settings, profileDir_)) argv.push_back(std::move(arg));

  // The browser is spawned by the thread that waits for its exit: on Linux
  // the child dies with the thread that spawned it, and this one lives
  // exactly as long as the browser.
  std::promise<Status> spawned;
  auto spawnResult = spawned.get_future();
  watcher_ = std::thread([this, argv = std::move(argv), spawned = std::move(spawned)]() mutable {
    auto child = platform::ChildProcess::spawn(argv);
    if (!child) {
      spawned.set_value(std::unexpected(child.error()));
      return;
    }
    platform::ChildProcess* browser = child->get();
    browser_ = std::move(*child);
    spawned.set_value({});
    browser->wait();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    failWaiting(kGone);
  });
  if (auto status = spawnResult.get(); !status) return status;
  {
    std::lock_guard lock(mutex_);
    browserLaunched_ = true;
  }

  drainer_ = std::thread([this] {
    static const std::regex kEndpointLine("^DevTools listening on (ws://.*?)\r?\n$");
    std::string pending;
    bool found = false;
    char buffer[4096];
    for (;;) {
      auto got = browser_->readStderr(buffer);
      if (!got || *got == 0) break;
      if (found) continue;  // the rest is only drained, or the browser blocks
      pending.append(buffer, *got);
      std::size_t end;
      while (!found && (end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        std::smatch match;
        std::lock_guard lock(mutex_);
        if (std::regex_match(line, match, kEndpointLine)) {
          endpoint_ = match[1];
          found = true;
          changed_.notify_all();
        } else if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
          lastStderrLine_ = line.substr(0, line.find_last_not_of("\r\n") + 1);
        }
      }
      if (pending.size() > 65536) pending.clear();  // no line ending in sight
    }
    std::lock_guard lock(mutex_);
    stderrEnded_ = true;
    changed_.notify_all();
  });
  return {};
}

Result<std::string> WindowHost::readEndpoint(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  bool settled = changed_.wait_for(lock, limit, [this] {
    return !endpoint_.empty() || stderrEnded_ || done_ || startAbandoned_;
  });
  if (startAbandoned_) return fail(kAskedToEnd);
  if (!endpoint_.empty()) return endpoint_;
  if (!settled) return fail("no DevTools endpoint from the browser within " + describe(limit));
  // Exited: let the drainer catch the last words the browser wrote.
  changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stderrEnded_; });
  std::string message = "the browser ended before printing its DevTools endpoint";
  if (!lastStderrLine_.empty()) message += ": " + lastStderrLine_;
  return fail(message);
}

Status WindowHost::connect(const std::string& endpoint, std::chrono::milliseconds limit) {
  auto socket = DevToolsSocket::connect(endpoint, kOrigin, limit);
  if (!socket) return std::unexpected(socket.error());
  socket_ = std::move(*socket);
  socket_->run(
      [this](std::string text) {
        // A message of an unexpected shape is dropped; it never ends the reader.
        try {
          onMessage(text);
        } catch (const std::exception& e) {
          diagnostics::errorLine(std::string("dropped a message from the browser: ") + e.what());
        }
      },
      [this](const Error&) { failWaiting(kGone); });
  return {};
}

Status WindowHost::discover(std::chrono::milliseconds limit) {
  auto discover = send("Target.setDiscoverTargets", {{"discover", true}}, false, 0);
  if (!discover) return std::unexpected(discover.error());
  if (auto answer = awaitAnswer(*discover, limit); !answer) {
    return std::unexpected(answer.error());
  } else if (auto result = resultOf(*answer); !result) {
    return fail("Target error: " + result.error().message);
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return !targetId_.empty() || connectionEnded_; });
  if (!targetId_.empty()) return {};
  return fail(connectionEnded_ ? std::string(kGone)
                               : "no page target from the browser within " + describe(limit));
}

Status WindowHost::attach(std::chrono::milliseconds limit) {
  std::string targetId;
  {
    std::lock_guard lock(mutex_);
    targetId = targetId_;
  }
  auto attach = send("Target.attachToTarget", {{"targetId", targetId}}, false, 1);
  if (!attach) return std::unexpected(attach.error());
  auto answer = awaitAnswer(*attach, limit);
  if (!answer) return std::unexpected(answer.error());
  auto result = resultOf(*answer);
  if (!result) return fail("Target error: " + result.error().message);
  std::lock_guard lock(mutex_);
  sessionId_ = result->value("sessionId", "");
  if (sessionId_.empty()) return fail("Target error: no session in " + toText(*result));
  return {};
}

Status WindowHost::enableDomains(std::chrono::milliseconds limit) {
  // Sent together, each awaited: their order does not matter.
  const std::pair<const char*, json> commands[] = {
      {"Page.enable", json::object()},
      {"Network.enable", json::object()},
      {"Runtime.enable", json::object()},
      {"Security.enable", json::object()},
      {"Performance.enable", json::object()},
      {"Log.enable", json::object()},
      {"Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", false}}},
  };
  std::vector<Sent> sent;
  for (const auto& [method, params] : commands) {
    auto command = send(method, params, true);
    if (!command) return std::unexpected(command.error());
    sent.push_back(std::move(*command));
  }
  for (auto& command : sent) {
    auto answer = awaitAnswer(command, limit);
    if (!answer) return std::unexpected(answer.error());
    if (auto result = resultOf(*answer); !result) {
      return fail(command.method + ": " + result.error().message);
    }
  }
  return {};
}

Status WindowHost::findWindow(std::chrono::milliseconds limit) {
  std::string targetId;
  {
    std::lock_guard lock(mutex_);
    targetId = targetId_;
  }
  auto result = call("Browser.getWindowForTarget", {{"targetId", targetId}}, false, limit);
  if (!result) return fail("Browser.getWindowForTarget: " + result.error().message);
  windowId_ = result->value("windowId", std::int64_t{0});
  return {};
}

// ---- commands -------------------------------------------------------------

json WindowHost::wrapForPage(std::int64_t id, const json& command) const {
  return {{"id", id},
          {"method", "Target.sendMessageToTarget"},
          {"params", {{"message", toText(command)}, {"sessionId", sessionId_}}}};
}

void WindowHost::onPageMessage(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    deliver(id->get<std::int64_t>(), message, true);
    return;
  }
  const std::string method = message.value("method", "");
  if (method == "Runtime.bindingCalled") {
    if (auto params = message.find("params"); params != message.end() && params->is_object()) {
      dispatchCall(*params);
    }
  } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
    diagnostics::errorLine(text);
  }
}

Result<WindowHost::Sent> WindowHost::send(const std::string& method, json params, bool toPage,
                                          std::int64_t id, bool recovering) {
  if (id < 0) id = nextId_++;
  json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  auto waiter = std::make_shared<Waiter>();
  waiter->toPage = toPage;
  Sent sent{id, method, waiter->answer.get_future()};
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (connectionEnded_ || done_ || !socket_) return fail(kGone);
    // While the page is being brought back, nothing but the recovery reaches
    // it: an answer might never come.
    if (toPage && pageDown_ && !recovering) return fail(kPageDown);
    text = toText(toPage ? wrapForPage(id, command) : command);
    waiting_[id] = waiter;
  }
  if (auto status = socket_->send(std::move(text)); !status) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
    return std::unexpected(status.error());
  }
  return sent;
}

Result<json> WindowHost::awaitAnswer(Sent& sent, std::chrono::milliseconds limit) {
  if (limit.count() > 0 && sent.answer.wait_for(limit) != std::future_status::ready) {
    std::lock_guard lock(mutex_);
    waiting_.erase(sent.id);
    return fail("no answer from the browser to " + sent.method + " within " + describe(limit));
  }
  return sent.answer.get();
}

Result<json> WindowHost::call(const std::string& method, json params, bool toPage,
                              std::chrono::milliseconds limit, bool recovering) {
  auto sent = send(method, std::move(params), toPage, -1, recovering);
  if (!sent) return std::unexpected(sent.error());
  auto answer = awaitAnswer(*sent, limit);
  if (!answer) return std::unexpected(answer.error());
  return resultOf(*answer);
}

Status WindowHost::load(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    pageUrl_ = url;
  }
  auto result = call("Page.navigate", {{"url", url}}, true);
  if (!result) return std::unexpected(result.error());
  if (auto error = result->value("errorText", ""); !error.empty()) return fail(error);
  return {};
}

Result<json> WindowHost::evaluate(const std::string& expression) {
  return evaluateIn(expression, nullptr);
}

Result<json> WindowHost::evaluateIn(const std::string& expression, const json& contextId) {
  json params = {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
  if (!contextId.is_null()) params["contextId"] = contextId;
  auto result = call("Runtime.evaluate", std::move(params), true);
  if (!result) return std::unexpected(result.error());
  if (auto details = result->find("exceptionDetails"); details != result->end()) {
    return fail(exceptionText(*details));
  }
  const json& value = (*result)["result"];
  if (auto plain = value.find("value"); plain != value.end()) return *plain;
  if (auto special = value.find("unserializableValue"); special != value.end()) return *special;
  return nullptr;
}

// ---- reader thread --------------------------------------------------------

void WindowHost::onMessage(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    deliver(id->get<std::int64_t>(), message, false);
    return;
  }
  const std::string method = message.value("method", "");
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  if (method == "Target.receivedMessageFromTarget") {
    bool ours;
    {
      std::lock_guard lock(mutex_);
      ours = !sessionId_.empty() && params->value("sessionId", "") == sessionId_;
    }
    if (ours) onPageMessage(params->value("message", ""));
  } else if (method == "Target.targetCreated") {
    auto info = params->find("targetInfo");
    if (info == params->end() || !info->is_object() || info->value("type", "") != "page") return;
    std::lock_guard lock(mutex_);
    if (targetId_.empty()) {
      targetId_ = info->value("targetId", "");
      changed_.notify_all();
    }
  } else if (method == "Target.targetCrashed") {
    bool ours;
    {
      std::lock_guard lock(mutex_);
      ours = !targetId_.empty() && params->value("targetId", "") == targetId_;
    }
    if (ours) pageLost("the page crashed", false);
  } else if (method == "Target.detachedFromTarget") {
    bool ours;
    {
      std::lock_guard lock(mutex_);
      ours = !sessionId_.empty() && params->value("sessionId", "") == sessionId_;
    }
    if (ours) pageLost("the page's session ended", true);
  } else if (method == "Target.targetDestroyed") {
    bool ours;
    {
      std::lock_guard lock(mutex_);
      ours = !targetId_.empty() && params->value("targetId", "") == targetId_;
    }
    if (ours) {
      socket_->close();
      browser_->kill();
    }
  }
}

void WindowHost::deliver(std::int64_t id, const json& answer, bool fromPage) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    // The browser's own answer to a wrapped command only matters when it
    // says the command could not be delivered: then no inner answer comes.
    if (it->second->toPage && !fromPage && !answer.contains("error")) return;
    waiter = std::move(it->second);
    waiting_.erase(it);
  }
  waiter->answer.set_value(answer);
}

void WindowHost::failWaiting(const std::string& why) {
  std::map<std::int64_t, std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(mutex_);
    connectionEnded_ = true;
    waiting.swap(waiting_);
    changed_.notify_all();
  }
  for (auto& [id, waiter] : waiting) waiter->answer.set_value(fail(why));
}

void WindowHost::failWaitingPage(const std::string& why) {
  std::vector<std::shared_ptr<Waiter>> failed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second->toPage) {
        failed.push_back(std::move(it->second));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& waiter : failed) waiter->answer.set_value(fail(why));
}

// ---- bringing the page back -------------------------------------------------

void WindowHost::pageLost(const std::string& why, bool reattach) {
  bool startRecovery = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || done_) return;
    pageDown_ = true;
    reattachNeeded_ = reattachNeeded_ || reattach;
    if (!recovering_) recovering_ = startRecovery = true;
  }
  diagnostics::errorLine(why + ": bringing the page back");
  // A crashed page answers nothing: whoever waits for it (an evaluation, a
  // scan holding its lock in a count push) goes on now.
  failWaitingPage(why);
  if (startRecovery) post([this] { recoverPage(); });
}

void WindowHost::recoverPage() {
  const auto limit = std::chrono::seconds(30);
  for (;;) {
    bool reattach;
    std::string url;
    std::vector<std::string> names;
    {
      std::lock_guard lock(mutex_);
      reattach = reattachNeeded_;
      reattachNeeded_ = false;
      url = pageUrl_;
      for (const auto& [name, call] : calls_) names.push_back(name);
    }
    Status status = reattach ? reattachPage(names, limit) : Status{};
    if (status) {
      // The browser itself carries out navigations, so this works while
      // the page has no renderer; a new one is started for it.
      auto navigated = url.empty() ? call("Page.reload", json::object(), true, limit, true)
                                   : call("Page.navigate", {{"url", url}}, true, limit, true);
      if (!navigated) status = std::unexpected(navigated.error());
    }
    if (!status) diagnostics::errorLine("could not bring the page back: " + status.error().message);
    std::lock_guard lock(mutex_);
    if (reattachNeeded_ && status && !closed_ && !done_) continue;
    pageDown_ = false;
    recovering_ = false;
    return;
  }
}

Status WindowHost::reattachPage(const std::vector<std::string>& bindings,
                                std::chrono::milliseconds limit) {
  std::string targetId;
  {
    std::lock_guard lock(mutex_);
    targetId = targetId_;
  }
  auto attached = call("Target.attachToTarget", {{"targetId", targetId}}, false, limit);
  if (!attached) return fail("Target error: " + attached.error().message);
  {
    std::lock_guard lock(mutex_);
    sessionId_ = attached->value("sessionId", "");
  }
  // A new session starts bare: the domains and the bound functions again.
  for (const char* method : {"Page.enable", "Network.enable", "Runtime.enable", "Security.enable",
                             "Performance.enable", "Log.enable", "Target.setAutoAttach"}) {
    json params = json::object();
    if (std::string_view(method) == "Target.setAutoAttach") {
      params = {{"autoAttach", true}, {"waitForDebuggerOnStart", false}};
    }
    if (auto enabled = call(method, std::move(params), true, limit, true); !enabled) {
      return fail(std::string(method) + ": " + enabled.error().message);
    }
  }
  for (const std::string& name : bindings) {
    if (auto added = call("Runtime.addBinding", {{"name", name}}, true, limit, true); !added) {
      return std::unexpected(added.error());
    }
    if (auto added = call("Page.addScriptToEvaluateOnNewDocument",
                          {{"source", bindingScript(name)}}, true, limit, true);
        !added) {
      return std::unexpected(added.error());
    }
  }
  return {};
}

// ---- the host's own worker ------------------------------------------------

void WindowHost::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  changed_.notify_all();
}

void WindowHost::runTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopWorker_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void WindowHost::dispatchCall(const json& params) {
  json payload = json::parse(params.value("payload", ""), nullptr, false);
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
    ++runningCalls_;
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
    --runningCalls_;
    // Notified under the lock: once a waiter sees zero, this thread no
    // longer touches the host.
    changed_.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the call runs on the host's worker instead, late
    // but whole, rather than leave the page waiting on it.
    diagnostics::errorLine("page call " + name->get<std::string>() +
                           " waits for the host's worker: " + e.what());
    post(std::move(run));
  }
}

void WindowHost::settle(const std::string& name, const json& seq, const json& contextId,
                        const Status& outcome) {
  std::string error = outcome ? "null" : toText(outcome.error().message);
  (void)evaluateIn("window[" + toText(name) + "].settle(" + toText(seq) + ", " + error + ")",
                   contextId);
}

// ---- bridge, lifetime -----------------------------------------------------

Status WindowHost::bindCall(const std::string& name, PageCall call) {
  {
    std::lock_guard lock(mutex_);
    calls_[name] = std::move(call);
  }
  if (auto added = this->call("Runtime.addBinding", {{"name", name}}, true); !added) {
    return std::unexpected(added.error());
  }
  std::string script = bindingScript(name);
  if (auto added = this->call("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, true);
      !added) {
    return std::unexpected(added.error());
  }
  if (auto defined = evaluate(script); !defined) return std::unexpected(defined.error());
  return {};
}

void WindowHost::waitGone() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_.load(); });
}

void WindowHost::waitHandlers() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return runningCalls_ == 0; });
}

void WindowHost::endBrowser() {
  if (browser_) browser_->kill();
}

int WindowHost::browserPid() const { return browser_ ? browser_->pid() : -1; }

Status WindowHost::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    closed_ = true;
  }
  if (socket_) socket_->close();
  if (browser_) browser_->kill();
  if (watcher_.joinable()) watcher_.join();
  if (browser_) browser_->stopReading();
  if (drainer_.joinable()) drainer_.join();
  {
    std::lock_guard lock(mutex_);
    stopWorker_ = true;
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  if (ownsProfileDir_) return removeProfile();
  return {};
}

Status WindowHost::removeProfile() {
  // The browser's helpers may still hold files in the folder for a moment
  // after the browser itself has gone; give them that moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    std::error_code ec;
    std::filesystem::remove_all(profileDir_, ec);
    if (!ec) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("remove " + profileDir_ + ": " + ec.message());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

WindowHost::~WindowHost() {
  (void)close();
  waitHandlers();
}

}  // namespace host
