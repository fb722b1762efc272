#pragma once
// The window host: a Chromium-family browser in an app window, its one page
// driven over the DevTools protocol, and the page bridge in both directions
// (page calls of bound functions reach native handlers; native code
// evaluates expressions in the page). It composes three parts:
//   BrowserProcess  the process, its endpoint line and its profile folder;
//   DevToolsSession commands, answers routed by id, events;
//   PageBindings    the bound functions and the dispatch of their calls.
//
// Start, in named steps that each fail with their own message: launch the
// browser, read the DevTools endpoint from its stderr, connect (origin
// http://127.0.0.1, the only origin the browser is told to accept),
// discover the page target, attach to it, enable the page's domains, look
// up its window. While starting, each wait is bounded by
// WindowSettings::startWait; a failed start ends the browser it launched and
// deletes the profile folder it made.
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
// The page's console output and uncaught exceptions are written to stderr,
// one line of raw event text each.
//
// Thread-safety: every member may be called from any thread, except that
// the object must not be destroyed from inside a handler. Destruction runs
// close() and waits for running handlers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "host/browser.hpp"
#include "host/devtools_session.hpp"
#include "host/page.hpp"
#include "host/page_call.hpp"

namespace host {

class BrowserProcess;
class PageBindings;

class WindowHost final : public Page {
 public:
  // Finds and starts the browser and attaches to its window's page. Fails
  // with "exec: no command" when no browser is found. A NORVYN_BROWSER that
  // names a missing file is said on standard error at once (see
  // missingOwnBrowser()), and a failed start says it too: as the failure
  // itself when no other browser was found, else after the failure in
  // parentheses. A browser that does
  // not start, or starts but gives no DevTools endpoint within
  // settings.startWait, is named on standard error and the next one found
  // is tried; the last one's failure is the answer. The window's first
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
  // The same evaluation; the value the browser sends back is skipped while
  // its answer is read.
  Status push(std::string expression) override;

  bool gone() const override;

  // Blocks until the browser process has exited.
  void waitGone();
  // Blocks until the browser process has exited (true), or until the page
  // has been brought back after a crash or a lost session more often than
  // `broughtBack` counts (false, and `broughtBack` is brought up to date).
  // A page brought back starts bare, as at its first load.
  bool waitGoneOrPageBack(std::uint64_t& broughtBack);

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

  // Brings the window to the front, restored first if it was minimized
  // (another start of norvyn asked for it). Whether the system lets the
  // browser take the foreground is its own affair.
  Status bringToFront();

  // The browser's process id, for diagnostics and tests.
  int browserPid() const;
  // The browser's id of the window that shows the page.
  std::int64_t windowId() const { return windowId_; }

 private:
  WindowHost();

  // Start steps.
  Status launch(const WindowSettings& settings, const std::vector<std::string>& programs);
  // Ends the browser launched last and removes its profile folder, so that
  // the next one can be launched.
  Status passOverBrowser();
  Status connect(const std::string& endpoint, std::chrono::milliseconds limit);
  Status discover(std::chrono::milliseconds limit);
  Status attach(std::chrono::milliseconds limit, std::optional<std::int64_t> id);
  Status enableDomains(std::chrono::milliseconds limit, bool recovering);
  Status findWindow(std::chrono::milliseconds limit);
  // A request to end arrived while starting.
  void abandonStart();

  // A command for the page, through its session. While the page is being
  // brought back only the recovery (`recovering`) gets through; a zero
  // `limit` waits until the answer comes or the page is lost.
  using Answer = DevToolsSession::Answer;
  Result<DevToolsSession::Pending> sendToPage(const std::string& method, nlohmann::json params,
                                              bool recovering = false, Answer use = Answer::whole);
  Result<nlohmann::json> callPage(const std::string& method, nlohmann::json params,
                                  std::chrono::milliseconds limit = {}, bool recovering = false,
                                  Answer use = Answer::whole);
  Result<nlohmann::json> evaluateIn(std::string expression, const nlohmann::json& contextId,
                                    Answer use = Answer::whole);

  // Reader thread.
  void onEvent(const DevToolsSession::Event& event);

  // The page crashed or lost its session: fail what waits for it and bring
  // it back on the worker.
  void pageLost(const std::string& why, bool reattach);
  void recoverPage();
  Status addBinding(const std::string& name, bool recovering);

  // The host's worker thread runs what the reader thread must not wait for.
  void post(std::function<void()> task);
  void runTasks();

  std::unique_ptr<BrowserProcess> browser_;
  // Browsers that started without giving an endpoint, closed; kept so that
  // a stop while starting never holds a dangling pointer.
  std::vector<std::unique_ptr<BrowserProcess>> passedOver_;  // guarded by mutex_
  std::unique_ptr<DevToolsSession> session_;
  std::unique_ptr<PageBindings> bindings_;
  std::thread worker_;  // runs tasks_
  std::int64_t windowId_ = 0;
  std::string appAddress_;  // set before the reader starts: the page target to attach to

  mutable std::mutex mutex_;
  std::condition_variable changed_;          // any of the fields below
  bool done_ = false;                        // guarded by mutex_: the browser has exited
  std::string targetId_;                     // guarded by mutex_
  std::string sessionId_;                    // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
  bool startAbandoned_ = false;              // guarded by mutex_
  bool browserLaunched_ = false;             // guarded by mutex_: browser_ is set
  std::string pageUrl_;                      // guarded by mutex_: the last load()
  bool pageDown_ = false;                    // guarded by mutex_: being brought back
  bool recovering_ = false;                  // guarded by mutex_
  bool reattachNeeded_ = false;              // guarded by mutex_
  std::uint64_t pagesBroughtBack_ = 0;       // guarded by mutex_
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopWorker_ = false;                  // guarded by mutex_
};

}  // namespace host
