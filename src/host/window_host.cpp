#include "host/window_host.hpp"

#include <exception>

#include "diagnostics/diagnostics.hpp"
#include "host/browser_process.hpp"
#include "host/devtools_socket.hpp"
#include "host/duration_text.hpp"
#include "host/page_bindings.hpp"
#include "host/page_target.hpp"
#include "platform/memory.hpp"

namespace host {

using nlohmann::json;

namespace {

constexpr const char* kGone = "the browser window is gone";
constexpr const char* kPageDown = "the page is being brought back";
constexpr const char* kAskedToEnd = "asked to end during start-up";
// An expression this long (a table of thousands of rows) leaves megabytes
// freed behind it.
constexpr std::size_t kLargeText = 4u << 20;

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

// The page's domains, enabled when attaching; their order does not matter.
const std::vector<std::pair<const char*, json>>& pageDomains() {
  static const std::vector<std::pair<const char*, json>> commands = {
      {"Page.enable", json::object()},
      {"Network.enable", json::object()},
      {"Runtime.enable", json::object()},
      {"Security.enable", json::object()},
      {"Performance.enable", json::object()},
      {"Log.enable", json::object()},
      {"Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", false}}},
  };
  return commands;
}

}  // namespace

WindowHost::WindowHost() {
  bindings_ = std::make_unique<PageBindings>(
      [this](const std::string& expression, const json& contextId) {
        return evaluateIn(expression, contextId);
      },
      [this](std::function<void()> task) { post(std::move(task)); });
  worker_ = std::thread([this] { runTasks(); });
}

// ---- start ----------------------------------------------------------------

Result<std::unique_ptr<WindowHost>> WindowHost::start(const WindowSettings& settings,
                                                      std::stop_token stop) {
  std::unique_ptr<WindowHost> host(new WindowHost());
  host->appAddress_ =
      settings.initialAddress.empty() ? std::string(kEmptyDocument) : settings.initialAddress;
  // A request to end that comes while starting cuts every wait short; the
  // failed start then ends the browser and removes the profile folder.
  std::stop_callback onStop(stop, [raw = host.get()] { raw->abandonStart(); });
  // The operator's own choice of browser, gone: said at once, and with the
  // start's failure, as its cause when nothing else was found.
  const std::optional<std::string> ownMissing = missingOwnBrowser();
  if (ownMissing) diagnostics::errorLine(*ownMissing);
  auto failed = [&host, &stop, &ownMissing](const Error& error) -> std::unexpected<Error> {
    (void)host->close();
    if (stop.stop_requested()) return fail(kAskedToEnd);
    if (!ownMissing) return std::unexpected(error);
    if (error.message == "exec: no command") return fail(*ownMissing);
    return fail(error.message + " (" + *ownMissing + ")");
  };
  const auto limit = settings.startWait;
  const auto step = [&stop](Status status) -> Status {
    if (stop.stop_requested()) return fail(kAskedToEnd);
    return status;
  };
  // A browser that starts but never gives its endpoint (it ends at once, or
  // hangs on a broken profile or a blocked update) gives way to the next
  // one found, as one that does not start at all does.
  const std::vector<std::string> programs = browserCandidates(settings.systemBrowsers);
  Result<std::string> endpoint = fail("exec: no command");
  for (std::size_t first = 0;;) {
    const std::vector<std::string> rest(programs.begin() + static_cast<std::ptrdiff_t>(first),
                                        programs.end());
    if (auto done = step(stop.stop_requested() ? Status{} : host->launch(settings, rest)); !done) {
      return failed(done.error());
    }
    endpoint = host->browser_->readEndpoint(limit);
    if (endpoint) break;
    first += host->browser_->programIndex() + 1;
    if (stop.stop_requested() || first >= programs.size()) return failed(endpoint.error());
    diagnostics::errorLine("the browser " + rest[host->browser_->programIndex()] +
                           " did not start: " + endpoint.error().message);
    if (auto passed = host->passOverBrowser(); !passed) return failed(passed.error());
  }
  if (auto done = step(host->connect(*endpoint, limit)); !done) return failed(done.error());
  if (auto done = step(host->discover(limit)); !done) return failed(done.error());
  if (auto done = step(host->attach(limit, 1)); !done) return failed(done.error());
  if (auto done = step(host->enableDomains(limit, false)); !done) return failed(done.error());
  if (auto done = step(host->findWindow(limit)); !done) return failed(done.error());
  return host;
}

void WindowHost::abandonStart() {
  BrowserProcess* browser;
  DevToolsSession* session;
  {
    std::lock_guard lock(mutex_);
    startAbandoned_ = true;
    browser = browserLaunched_ ? browser_.get() : nullptr;
    session = session_.get();
    changed_.notify_all();
  }
  if (session) session->end(kAskedToEnd);
  if (browser) {
    browser->abandonWait(kAskedToEnd);
    // Ending the browser also cuts short a connection being made to it.
    browser->kill();
  }
}

Status WindowHost::passOverBrowser() {
  std::unique_ptr<BrowserProcess> browser;
  {
    std::lock_guard lock(mutex_);
    browser = std::move(browser_);
    browserLaunched_ = false;
  }
  Status removed = browser->close();
  std::lock_guard lock(mutex_);
  // abandonStart() may hold a pointer to it; it lives as long as the host.
  passedOver_.push_back(std::move(browser));
  done_ = false;
  return removed;
}

Status WindowHost::launch(const WindowSettings& settings,
                          const std::vector<std::string>& programs) {
  auto browser = BrowserProcess::launch(settings, programs, [this] {
    DevToolsSession* session;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      session = session_.get();
      changed_.notify_all();
    }
    if (session) session->end(kGone);
  });
  if (!browser) return std::unexpected(browser.error());
  std::lock_guard lock(mutex_);
  browser_ = std::move(*browser);
  browserLaunched_ = true;
  return {};
}

Status WindowHost::connect(const std::string& endpoint, std::chrono::milliseconds limit) {
  // The browser accepts exactly this origin (see browserCommandLine).
  auto socket = DevToolsSocket::connect(endpoint, kHostOrigin, limit);
  if (!socket) return std::unexpected(socket.error());
  auto session = std::make_unique<DevToolsSession>(
      std::move(*socket), [this](const DevToolsSession::Event& event) { onEvent(event); }, kGone);
  DevToolsSession* raw = session.get();
  {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
    if (done_ || startAbandoned_) raw->end(done_ ? kGone : kAskedToEnd);
  }
  raw->start();
  return {};
}

Status WindowHost::discover(std::chrono::milliseconds limit) {
  auto discover = session_->send("Target.setDiscoverTargets", {{"discover", true}}, {}, 0);
  if (!discover) return std::unexpected(discover.error());
  if (auto answer = session_->await(*discover, limit); !answer) {
    return std::unexpected(answer.error());
  } else if (auto result = resultOf(std::move(*answer)); !result) {
    return fail("Target error: " + result.error().message);
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return !targetId_.empty() || done_; });
  if (!targetId_.empty()) return {};
  return fail(done_ ? std::string(kGone)
                    : "no page target from the browser within " + durationText(limit));
}

Status WindowHost::attach(std::chrono::milliseconds limit, std::optional<std::int64_t> id) {
  std::string targetId;
  {
    std::lock_guard lock(mutex_);
    targetId = targetId_;
  }
  auto attach = session_->send("Target.attachToTarget", {{"targetId", targetId}}, {}, id);
  if (!attach) return std::unexpected(attach.error());
  auto answer = session_->await(*attach, limit);
  if (!answer) return std::unexpected(answer.error());
  auto result = resultOf(std::move(*answer));
  if (!result) return fail("Target error: " + result.error().message);
  std::lock_guard lock(mutex_);
  sessionId_ = result->value("sessionId", "");
  if (sessionId_.empty()) return fail("Target error: no session in " + toText(*result));
  return {};
}

Status WindowHost::enableDomains(std::chrono::milliseconds limit, bool recovering) {
  // Sent together, each awaited.
  std::vector<DevToolsSession::Pending> sent;
  for (const auto& [method, params] : pageDomains()) {
    auto command = sendToPage(method, params, recovering);
    if (!command) return std::unexpected(command.error());
    sent.push_back(std::move(*command));
  }
  for (auto& command : sent) {
    auto answer = session_->await(command, limit);
    if (!answer) return std::unexpected(answer.error());
    if (auto result = resultOf(std::move(*answer)); !result) {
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
  auto result = session_->call("Browser.getWindowForTarget", {{"targetId", targetId}}, {}, limit);
  if (!result) return fail("Browser.getWindowForTarget: " + result.error().message);
  windowId_ = result->value("windowId", std::int64_t{0});
  return {};
}

// ---- commands for the page --------------------------------------------------

Result<DevToolsSession::Pending> WindowHost::sendToPage(const std::string& method, json params,
                                                        bool recovering, Answer use) {
  std::string sessionId;
  {
    std::lock_guard lock(mutex_);
    if (done_ || !session_) return fail(kGone);
    // While the page is being brought back, nothing but the recovery
    // reaches it: an answer might never come.
    if (pageDown_ && !recovering) return fail(kPageDown);
    sessionId = sessionId_;
  }
  return session_->send(method, std::move(params), sessionId, std::nullopt, use);
}

Result<json> WindowHost::callPage(const std::string& method, json params,
                                  std::chrono::milliseconds limit, bool recovering, Answer use) {
  auto sent = sendToPage(method, std::move(params), recovering, use);
  if (!sent) return std::unexpected(sent.error());
  auto answer = session_->await(*sent, limit);
  if (!answer) return std::unexpected(answer.error());
  return resultOf(std::move(*answer));
}

Status WindowHost::load(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    pageUrl_ = url;
  }
  auto result = callPage("Page.navigate", {{"url", url}});
  if (!result) return std::unexpected(result.error());
  if (auto error = result->value("errorText", ""); !error.empty()) return fail(error);
  return {};
}

Result<json> WindowHost::evaluate(const std::string& expression) {
  return evaluateIn(expression, nullptr);
}

Status WindowHost::push(std::string expression) {
  const bool large = expression.size() >= kLargeText;
  auto value = evaluateIn(std::move(expression), nullptr, Answer::withoutValue);
  // A farm's table: the copies of its text on the way out are freed now.
  if (large) platform::returnFreeMemory();
  if (!value) return std::unexpected(value.error());
  return {};
}

Result<json> WindowHost::evaluateIn(std::string expression, const json& contextId, Answer use) {
  json params = {
      {"expression", std::move(expression)}, {"awaitPromise", true}, {"returnByValue", true}};
  if (!contextId.is_null()) params["contextId"] = contextId;
  auto result = callPage("Runtime.evaluate", std::move(params), {}, false, use);
  if (!result) return std::unexpected(result.error());
  if (auto details = result->find("exceptionDetails"); details != result->end()) {
    return fail(exceptionText(*details));
  }
  json& value = (*result)["result"];
  if (auto plain = value.find("value"); plain != value.end()) return std::move(*plain);
  if (auto special = value.find("unserializableValue"); special != value.end()) {
    return std::move(*special);
  }
  return nullptr;
}

// ---- reader thread --------------------------------------------------------

void WindowHost::onEvent(const DevToolsSession::Event& event) {
  std::string targetId;
  std::string sessionId;
  {
    std::lock_guard lock(mutex_);
    targetId = targetId_;
    sessionId = sessionId_;
  }
  if (!event.sessionId.empty()) {
    // The page's own events; another session's are dropped.
    if (sessionId.empty() || event.sessionId != sessionId) return;
    if (event.method == "Runtime.bindingCalled") {
      bindings_->dispatch(event.params);
    } else if (event.method == "Runtime.consoleAPICalled" ||
               event.method == "Runtime.exceptionThrown") {
      diagnostics::errorLine(event.raw);
    }
    return;
  }
  if (event.method == "Target.targetCreated" || event.method == "Target.targetInfoChanged") {
    // The app's window, not a page the browser opened of its own; it may
    // show its address only in a later change.
    auto info = event.params.find("targetInfo");
    if (info == event.params.end() || !isAppPageTarget(*info, appAddress_)) return;
    auto id = info->find("targetId");
    if (id == info->end() || !id->is_string()) return;
    std::lock_guard lock(mutex_);
    if (targetId_.empty()) {
      targetId_ = id->get<std::string>();
      changed_.notify_all();
    }
  } else if (event.method == "Target.targetCrashed") {
    if (!targetId.empty() && event.params.value("targetId", "") == targetId) {
      pageLost("the page crashed", false);
    }
  } else if (event.method == "Target.detachedFromTarget") {
    if (!sessionId.empty() && event.params.value("sessionId", "") == sessionId) {
      pageLost("the page's session ended", true);
    }
  } else if (event.method == "Target.targetDestroyed") {
    if (!targetId.empty() && event.params.value("targetId", "") == targetId) {
      session_->close();
      browser_->kill();
    }
  }
}

// ---- bringing the page back -------------------------------------------------

void WindowHost::pageLost(const std::string& why, bool reattach) {
  bool startRecovery = false;
  std::string sessionId;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || done_) return;
    pageDown_ = true;
    reattachNeeded_ = reattachNeeded_ || reattach;
    if (!recovering_) recovering_ = startRecovery = true;
    sessionId = sessionId_;
  }
  diagnostics::errorLine(why + ": bringing the page back");
  // A crashed page answers nothing: whoever waits for it (an evaluation, a
  // scan holding its lock in a count push) goes on now.
  session_->failSession(sessionId, why);
  if (startRecovery) post([this] { recoverPage(); });
}

void WindowHost::recoverPage() {
  const auto limit = std::chrono::seconds(30);
  for (;;) {
    bool reattach;
    std::string url;
    {
      std::lock_guard lock(mutex_);
      reattach = reattachNeeded_;
      reattachNeeded_ = false;
      url = pageUrl_;
    }
    Status status;
    if (reattach) {
      // A new session starts bare: the domains and the bound functions again.
      status = attach(limit, std::nullopt);
      if (status) status = enableDomains(limit, true);
      for (const std::string& name : bindings_->names()) {
        if (status) status = addBinding(name, true);
      }
    }
    if (status) {
      // The browser itself carries out navigations, so this works while
      // the page has no renderer; a new one is started for it.
      auto navigated = url.empty() ? callPage("Page.reload", json::object(), limit, true)
                                   : callPage("Page.navigate", {{"url", url}}, limit, true);
      if (!navigated) status = std::unexpected(navigated.error());
    }
    if (!status) diagnostics::errorLine("could not bring the page back: " + status.error().message);
    std::lock_guard lock(mutex_);
    if (reattachNeeded_ && status && !closed_ && !done_) continue;
    pageDown_ = false;
    recovering_ = false;
    if (status) {
      ++pagesBroughtBack_;
      changed_.notify_all();
    }
    return;
  }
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

// ---- bridge, lifetime -----------------------------------------------------

Status WindowHost::addBinding(const std::string& name, bool recovering) {
  const std::string script = PageBindings::script(name);
  if (auto added = callPage("Runtime.addBinding", {{"name", name}}, {}, recovering); !added) {
    return std::unexpected(added.error());
  }
  if (auto added =
          callPage("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, {}, recovering);
      !added) {
    return std::unexpected(added.error());
  }
  return {};
}

Status WindowHost::bindCall(const std::string& name, PageCall call) {
  bindings_->add(name, std::move(call));
  if (auto added = addBinding(name, false); !added) return added;
  if (auto defined = evaluate(PageBindings::script(name)); !defined) {
    return std::unexpected(defined.error());
  }
  return {};
}

bool WindowHost::gone() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void WindowHost::waitGone() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
}

bool WindowHost::waitGoneOrPageBack(std::uint64_t& broughtBack) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ || pagesBroughtBack_ > broughtBack; });
  if (done_) return true;
  broughtBack = pagesBroughtBack_;
  return false;
}

void WindowHost::waitHandlers() { bindings_->waitIdle(); }

void WindowHost::endBrowser() {
  bool launched;
  {
    std::lock_guard lock(mutex_);
    launched = browserLaunched_;
  }
  if (launched) browser_->kill();
}

Status WindowHost::bringToFront() {
  constexpr auto limit = std::chrono::seconds(10);
  {
    std::lock_guard lock(mutex_);
    if (done_ || closed_ || !session_) return fail(kGone);
  }
  const json window = {{"windowId", windowId_}};
  auto bounds = session_->call("Browser.getWindowBounds", window, {}, limit);
  if (!bounds) return fail("Browser.getWindowBounds: " + bounds.error().message);
  // Activating a minimized window leaves it in the taskbar on some systems;
  // a maximized or full-screen one stays as it is.
  if (bounds->value("bounds", json::object()).value("windowState", "") == "minimized") {
    json restore = window;
    restore["bounds"] = {{"windowState", "normal"}};
    if (auto restored = session_->call("Browser.setWindowBounds", restore, {}, limit); !restored) {
      return fail("Browser.setWindowBounds: " + restored.error().message);
    }
  }
  if (auto front = callPage("Page.bringToFront", json::object(), limit); !front) {
    return fail("Page.bringToFront: " + front.error().message);
  }
  return {};
}

int WindowHost::browserPid() const {
  std::lock_guard lock(mutex_);
  return browserLaunched_ ? browser_->pid() : -1;
}

Status WindowHost::close() {
  bool launched;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    closed_ = true;
    launched = browserLaunched_;
  }
  if (session_) session_->close();
  Status removed;
  if (launched) removed = browser_->close();
  {
    std::lock_guard lock(mutex_);
    stopWorker_ = true;
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  return removed;
}

WindowHost::~WindowHost() {
  (void)close();
  waitHandlers();
}

}  // namespace host
