#pragma once
// The window host: starts a Chromium-family browser in an app window, drives
// its one page over the DevTools protocol, and carries the page bridge in
// both directions: page calls of bound functions reach native handlers, and
// native code evaluates expressions in the page.
//
// Start, in named steps that each fail with their own message: find the
// browser, make the profile folder, launch, read the DevTools endpoint from
// the browser's stderr, connect (origin http://127.0.0.1), discover the page
// target, attach to it, enable the page's domains, look up its window. While
// starting, each wait is bounded by WindowSettings::startWait; a failed start
// ends the browser it launched and deletes the profile folder it made.
//
// Page commands travel inside Target.sendMessageToTarget over a
// non-flattened session; their answers and the page's events come back in
// Target.receivedMessageFromTarget. Ids come from one counter for the whole
// connection (0 and 1 are discovery and attachment), so many threads may
// wait for answers at once; each answer goes to the thread waiting for its
// id. One reader thread dispatches everything the browser sends.
//
// The window is gone once the browser process has exited: done fires, every
// waiting evaluation returns an error and new ones fail at once. The
// connection ending, or the browser reporting the page target destroyed,
// also fails the waiting evaluations; in the second case the host ends the
// browser itself.
//
// The page's renderer crashing (Target.targetCrashed) or its session ending
// (Target.detachedFromTarget) fails every waiting page command at once, and
// page commands fail at once until the host has brought the page back: it
// attaches anew if the session ended (domains and bound functions again)
// and loads the last address given to load(). Handlers keep running; their
// later evaluations land in the new document.
//
// The browser never outlives this process: it is spawned by the thread that
// waits for its exit, and dies with it (see platform/child_process.hpp).
// The page's console output and uncaught exceptions are written to stderr,
// one line of raw event text each.
//
// Thread-safety: every member may be called from any thread, except that
// the object must not be destroyed from inside a handler. Destruction runs
// close() and waits for running handlers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "host/browser.hpp"
#include "host/page.hpp"
#include "host/page_call.hpp"

namespace platform {
class ChildProcess;
}

namespace host {

class DevToolsSocket;

class WindowHost final : public Page {
 public:
  // Finds and starts the browser and attaches to its window's page. Fails
  // with "exec: no command" when no browser is found. The window's first
  // document may still be loading when this returns. A stop requested on
  // `stop` while starting cuts every wait short and fails the start with
  // "asked to end during start-up", the browser ended and the profile
  // folder removed.
  static Result<std::unique_ptr<WindowHost>> start(const WindowSettings& settings,
                                                   std::stop_token stop = {});

  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost() override;

  // Makes `name` a global function of the current document and of every
  // later one, defined before the document's own scripts run. Calling it
  // returns a promise; the call's arguments are decoded into the handler's
  // parameters (see page_call.hpp) and the handler runs on a thread of its
  // own; the promise resolves with null when it has returned, or is rejected
  // with the failure text. Calls of names without a handler are dropped.
  template <class... Args>
  Status bind(const std::string& name, std::function<void(Args...)> handler) {
    return bindCall(name, makePageCall(std::move(handler)));
  }
  Status bindCall(const std::string& name, PageCall call);

  // Navigates the page to `url` and waits for the browser's reply (the
  // navigation has been committed, not necessarily finished loading).
  Status load(const std::string& url);

  // Runs `expression` in the page, waiting for its promise if it makes one,
  // and returns its value as JSON (null for undefined). A thrown exception
  // gives an error with the exception's text.
  Result<nlohmann::json> evaluate(const std::string& expression) override;

  bool gone() const override { return done_; }

  // Blocks until the browser process has exited.
  void waitGone();

  // Blocks until every page call's handler that is running has returned and
  // its promise has been settled.
  void waitHandlers();

  // Ends the browser (closes the connection, kills the process if it still
  // runs), waits for its exit, then deletes the profile folder the host
  // made (retrying for up to 3 s while the browser's helpers still hold
  // files in it). Fails only if that deletion fails. Idempotent.
  Status close();

  // Ends the browser process as if the operator had closed the window: done
  // fires, and whoever waits in waitGone() goes on. Safe from any thread.
  void endBrowser();

  // The browser's process id, for diagnostics and tests.
  int browserPid() const;
  // The browser's id of the window that shows the page.
  std::int64_t windowId() const { return windowId_; }

 private:
  struct Waiter;

  WindowHost() = default;

  // Start steps.
  Status launch(const WindowSettings& settings);
  Result<std::string> readEndpoint(std::chrono::milliseconds limit);
  Status connect(const std::string& endpoint, std::chrono::milliseconds limit);
  Status discover(std::chrono::milliseconds limit);
  Status attach(std::chrono::milliseconds limit);
  Status enableDomains(std::chrono::milliseconds limit);
  Status findWindow(std::chrono::milliseconds limit);

  // Sends one command; the answer is awaited with awaitAnswer(). A page
  // command (`toPage`) travels wrapped in the session, the others go to the
  // browser itself. `id` < 0 takes the next id from the counter. Fails at
  // once when the connection has ended.
  struct Sent {
    std::int64_t id;
    std::string method;
    std::future<Result<nlohmann::json>> answer;
  };
  // `recovering` lets a command through while the page is being brought
  // back.
  Result<Sent> send(const std::string& method, nlohmann::json params, bool toPage,
                    std::int64_t id = -1, bool recovering = false);
  // The whole answer object ("result" or "error"); `limit` zero waits until
  // the window is gone.
  Result<nlohmann::json> awaitAnswer(Sent& sent, std::chrono::milliseconds limit);
  // send() + awaitAnswer(), giving the answer's "result" or the browser's
  // error message.
  Result<nlohmann::json> call(const std::string& method, nlohmann::json params, bool toPage,
                              std::chrono::milliseconds limit = {}, bool recovering = false);
  Result<nlohmann::json> evaluateIn(const std::string& expression, const nlohmann::json& contextId);

  // The session wrapping, in one place: how a page command goes out
  // (mutex_ held) and how the page's messages come back.
  nlohmann::json wrapForPage(std::int64_t id, const nlohmann::json& command) const;
  void onPageMessage(const std::string& text);

  // Reader thread.
  void onMessage(const std::string& text);
  void onConnectionEnd(const Error& why);
  void deliver(std::int64_t id, const nlohmann::json& answer, bool fromPage);
  void dispatchCall(const nlohmann::json& params);
  void settle(const std::string& name, const nlohmann::json& seq, const nlohmann::json& contextId,
              const Status& outcome);

  // Marks the connection unusable and fails every waiting command.
  void failWaiting(const std::string& why);
  // Fails the commands waiting for the page; the connection stays usable.
  void failWaitingPage(const std::string& why);

  // A request to end arrived while starting.
  void abandonStart();

  // The page crashed or lost its session: fail what waits for it and bring
  // it back on the worker.
  void pageLost(const std::string& why, bool reattach);
  void recoverPage();
  Status reattachPage(const std::vector<std::string>& bindings, std::chrono::milliseconds limit);

  // The host's worker thread runs what the reader thread must not wait for.
  void post(std::function<void()> task);
  void runTasks();

  Status removeProfile();

  std::unique_ptr<platform::ChildProcess> browser_;
  std::thread watcher_;  // spawns the browser, waits for its exit, fires done
  std::thread drainer_;  // reads the browser's stderr to its end
  std::thread worker_;   // runs tasks_
  std::unique_ptr<DevToolsSocket> socket_;
  std::string profileDir_;
  bool ownsProfileDir_ = false;
  std::int64_t windowId_ = 0;
  std::atomic<std::int64_t> nextId_{2};
  std::atomic<bool> done_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;                          // any of the fields below
  std::map<std::int64_t, std::shared_ptr<Waiter>> waiting_;  // guarded by mutex_
  bool connectionEnded_ = false;                             // guarded by mutex_
  std::string endpoint_;                     // guarded by mutex_: from the stderr line
  bool stderrEnded_ = false;                 // guarded by mutex_
  std::string lastStderrLine_;               // guarded by mutex_: for start failures
  std::string targetId_;                     // guarded by mutex_
  std::string sessionId_;                    // guarded by mutex_
  std::map<std::string, PageCall> calls_;    // guarded by mutex_
  int runningCalls_ = 0;                     // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
  bool startAbandoned_ = false;              // guarded by mutex_
  bool browserLaunched_ = false;             // guarded by mutex_: browser_ is set
  std::string pageUrl_;                      // guarded by mutex_: the last load()
  bool pageDown_ = false;                    // guarded by mutex_: being brought back
  bool recovering_ = false;                  // guarded by mutex_
  bool reattachNeeded_ = false;              // guarded by mutex_
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopWorker_ = false;                  // guarded by mutex_
};

}  // namespace host
