#include "host/window_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>  // Boost 1.74 under C++23 needs it before its headers
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "host/devtools_socket.hpp"
#include "process_state.hpp"
#include "scoped_env.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::eventually;
using testing_support::running;
using testing_support::runningInGroup;
using testing_support::ScopedEnv;

// Every test runs with its own temporary folder as TMPDIR, so the profile
// folders the host makes can be counted.
class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: Chromium puts Unix sockets below the temporary folder, and
    // their paths may not exceed 107 bytes.
    static int counter = 0;
    temp_ = fs::path(::testing::TempDir()) /
            ("wh" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    tmpdir_.emplace("TMPDIR", temp_.string());
  }
  void TearDown() override {
    tmpdir_.reset();
    fs::remove_all(temp_);
  }

  WindowSettings settings() const {
    WindowSettings settings;
    return settings;
  }

  std::vector<fs::path> profileFolders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      if (entry.path().filename().string().rfind("norvyn-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  // A shell script standing in for the browser.
  std::string fakeBrowser(const std::string& name, const std::string& body) const {
    fs::path path = temp_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  fs::path temp_;
  std::optional<ScopedEnv> tmpdir_;
};

// ---- start failures: no display needed ------------------------------------

// With no browser, the start fails on that; a NORVYN_BROWSER naming a
// missing file is said at once, and is the failure when nothing else is
// found, or goes with the failure of the browser that was found.
TEST_F(WindowHostTest, NoBrowserAnywhereIsNoCommandAndAMissingOwnBrowserIsSaid) {
  ScopedEnv local("LocalAppData", temp_.string());
  ScopedEnv files("ProgramFiles", temp_.string());
  ScopedEnv files86("ProgramFiles(x86)", temp_.string());
  const std::string missing = (temp_ / "missing").string();
  const std::string said = "NORVYN_BROWSER names a file that does not exist: " + missing;
  const std::string failing = fakeBrowser("failing", "echo 'Missing X server' >&2\nexit 1\n");
  const struct {
    std::optional<std::string> own;
    std::vector<std::string> system;
    std::string error;
  } cases[] = {
      {std::nullopt, {(temp_ / "chromium").string()}, "exec: no command"},
      {missing, {(temp_ / "chromium").string()}, said},
      {missing, {failing},
       "the browser ended before printing its DevTools endpoint: Missing X server (" + said + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScopedEnv own("NORVYN_BROWSER", c.own);
    auto s = settings();
    s.systemBrowsers = c.system;
    ::testing::internal::CaptureStderr();
    auto host = WindowHost::start(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().message, c.error);
    if (c.own) {
      EXPECT_THAT(err, HasSubstr(said + "\n"));
    } else {
      EXPECT_THAT(err, ::testing::Not(HasSubstr("NORVYN_BROWSER")));
    }
    EXPECT_TRUE(profileFolders().empty());
  }
}

// One browser under several names (a link, a path written another way) is
// started once, not once per name, each start costing its wait.
TEST_F(WindowHostTest, OneBrowserUnderSeveralNamesIsStartedOnce) {
  const std::string browser = fakeBrowser("once", "echo started >> \"$0.starts\"\nexit 1\n");
  fs::create_symlink(browser, temp_ / "once-link");
  ScopedEnv own("NORVYN_BROWSER", browser);
  auto s = settings();
  s.systemBrowsers = {(temp_ / "once-link").string(), (temp_ / "." / "once").string(),
                      temp_.string() + "//once"};
  auto host = WindowHost::start(s);
  ASSERT_FALSE(host);
  std::ifstream starts(browser + ".starts");
  std::vector<std::string> lines;
  for (std::string line; std::getline(starts, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(WindowHostTest, BrowserThatFailsBeforeTheEndpointFailsTheStartAndIsEnded) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
    // Long enough for the stand-in to print its line on a loaded machine.
    std::chrono::seconds wait = std::chrono::seconds(2);
  } cases[] = {
      {"exits early", "echo noise >&2\necho 'Missing X server or $DISPLAY' >&2\necho >&2\nexit 1\n",
       "the browser ended before printing its DevTools endpoint: Missing X server or $DISPLAY"},
      {"silent forever", "sleep 1000 & echo $! > \"$0.child\"\nwait\n",
       "no DevTools endpoint from the browser within 2 s"},
      {"endpoint nobody listens on",
       "echo 'DevTools listening on ws://127.0.0.1:1/devtools/browser/x' >&2\n"
       "sleep 1000 & echo $! > \"$0.child\"\nwait\n",
       "websocket connect: Connection refused"},
      {"endpoint that never answers",
       "python3 -c 'import socket,time,sys\n"
       "s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen()\n"
       "print(\"DevTools listening on ws://127.0.0.1:%d/devtools/browser/x\" % s.getsockname()[1],"
       " file=sys.stderr, flush=True)\ntime.sleep(1000)' & echo $! > \"$0.child\"\nwait\n",
       "websocket handshake: The socket was closed due to a timeout", std::chrono::seconds(8)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script =
        fakeBrowser("browser" + std::to_string(n++), "echo $$ > \"$0.pid\"\n" + c.script);
    ScopedEnv own("NORVYN_BROWSER", script);
    auto s = settings();
    s.systemBrowsers = {};  // no installed browser to fall back on
    s.startWait = c.wait;
    auto host = WindowHost::start(s);
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().message, c.error);
    for (const char* suffix : {".pid", ".child"}) {
      std::ifstream file(script + suffix);
      int pid = 0;
      if (!(file >> pid)) continue;
      // Killed, though a process may take a moment to finish dying.
      EXPECT_TRUE(eventually([&] { return !running(pid); })) << suffix;
    }
    EXPECT_TRUE(profileFolders().empty());
  }
}

// A browser that starts but gives no endpoint (it ends at once, or hangs)
// is ended, its profile folder removed and the next one found tried: here
// the next names an endpoint nobody listens on, so the start fails at the
// connection, which only the next one could have reached.
TEST_F(WindowHostTest, ABrowserWithoutAnEndpointGivesWayToTheNext) {
  struct Case {
    const char* name;
    std::string script;
    std::string why;
  } cases[] = {
      {"ends at once", "echo 'Missing X server' >&2\nexit 1\n",
       "the browser ended before printing its DevTools endpoint: Missing X server"},
      {"hangs", "sleep 1000 & echo $! > \"$0.child\"\nwait\n",
       "no DevTools endpoint from the browser within 2 s"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first =
        fakeBrowser("first" + std::to_string(n), "echo $$ > \"$0.pid\"\n" + c.script);
    const std::string next = fakeBrowser(
        "next" + std::to_string(n++),
        "ls -d \"$TMPDIR\"/norvyn-* > \"$0.profiles\"\n"
        "echo 'DevTools listening on ws://127.0.0.1:1/devtools/browser/x' >&2\nexec sleep 1000\n");
    ScopedEnv own("NORVYN_BROWSER", first);
    auto s = settings();
    s.systemBrowsers = {next};
    s.startWait = std::chrono::seconds(2);
    ::testing::internal::CaptureStderr();
    auto host = WindowHost::start(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().message, "websocket connect: Connection refused");
    EXPECT_THAT(err, HasSubstr("the browser " + first + " did not start: " + c.why));
    for (const char* suffix : {".pid", ".child"}) {
      std::ifstream file(first + suffix);
      int pid = 0;
      if (!(file >> pid)) continue;
      EXPECT_TRUE(eventually([&] { return !running(pid); })) << suffix;
    }
    // The first one's profile folder was gone before the next one started.
    std::ifstream profiles(next + ".profiles");
    std::vector<std::string> seen;
    for (std::string line; std::getline(profiles, line);) seen.push_back(line);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(profileFolders().empty());
  }
}

// A request to end while starting must not wait out the start's limits, and
// must leave neither the browser nor its profile folder behind.
TEST_F(WindowHostTest, AStopWhileStartingEndsTheBrowserAndRemovesTheProfile) {
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      // Each stand-in makes "$0.ready" once the host is in that step.
      {"waiting for the endpoint",
       "sleep 1000 & echo $! > \"$0.child\"\n: > \"$0.ready\"\nwait\n"},
      {"connecting to an endpoint that never answers",
       "python3 -c 'import socket,time,sys\n"
       "s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen()\n"
       "print(\"DevTools listening on ws://127.0.0.1:%d/devtools/browser/x\" % s.getsockname()[1],"
       " file=sys.stderr, flush=True)\nc=s.accept()\nopen(sys.argv[1],\"w\").close()\n"
       "time.sleep(1000)' \"$0.ready\" & echo $! > \"$0.child\"\nwait\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script =
        fakeBrowser("stopped" + std::to_string(n++), "echo $$ > \"$0.pid\"\n" + c.script);
    ScopedEnv own("NORVYN_BROWSER", script);
    std::stop_source stop;
    // Whether the host reached the step before the stop came: a stop that
    // comes only after the wait gave up proves nothing about that step.
    std::atomic<bool> reached = false;
    std::jthread requester([&stop, &reached, ready = script + ".ready"] {
      reached = eventually([&] { return fs::exists(ready); });
      stop.request_stop();
    });
    const auto begun = std::chrono::steady_clock::now();
    auto host = WindowHost::start(settings(), stop.get_token());
    const auto took = std::chrono::steady_clock::now() - begun;
    requester.join();
    EXPECT_TRUE(reached) << "the host never reached the step";
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().message, "asked to end during start-up");
    EXPECT_LT(took, std::chrono::seconds(15));
    for (const char* suffix : {".pid", ".child"}) {
      std::ifstream file(script + suffix);
      int pid = 0;
      ASSERT_TRUE(file >> pid) << suffix;
      EXPECT_TRUE(eventually([&] { return !running(pid); })) << suffix;
    }
    EXPECT_TRUE(profileFolders().empty());
  }
}

// A helper of the browser that outlives it for a moment and still writes
// into the profile folder must not make the folder's removal fail.
TEST_F(WindowHostTest, AProfileStillWrittenByAnExitingHelperIsRemoved) {
  const fs::path finished = temp_ / "helper-finished";
  std::string script = fakeBrowser(
      "busy",
      "for a in \"$@\"; do case $a in --user-data-dir=*) dir=${a#--user-data-dir=};; esac; done\n"
      // In a session of its own, out of reach of the kill that ends the
      // browser: a helper finishing its writes, then saying so.
      "setsid sh -c 'i=0; while [ $i -lt 40000 ]; do i=$((i+1)); : > \"$0/f$i\"; done; "
      "echo done > \"$1\"' \"$dir\" \"" +
          finished.string() +
          "\" 2>/dev/null &\n"
          "sleep 0.2\necho 'Missing X server' >&2\nexit 1\n");
  ScopedEnv own("NORVYN_BROWSER", script);
  auto s = settings();
  s.systemBrowsers = {};
  auto host = WindowHost::start(s);
  ASSERT_FALSE(host);
  EXPECT_THAT(host.error().message, HasSubstr("Missing X server"));
  EXPECT_TRUE(profileFolders().empty());
  // Its 40,000 writes take a while on a loaded machine.
  EXPECT_TRUE(eventually([&] { return fs::exists(finished); }, std::chrono::seconds(60)));
}

TEST_F(WindowHostTest, BrowserAtTheSeventhPlaceGetsTheWholeCommandLine) {
  ScopedEnv own("NORVYN_BROWSER", std::nullopt);
  ScopedEnv local("LocalAppData", (temp_ / "none").string());
  ScopedEnv files("ProgramFiles", (temp_ / "none").string());
  ScopedEnv files86("ProgramFiles(x86)", temp_.string());
  fs::create_directories(temp_ / "Microsoft/Edge/Application");
  std::string edge = fakeBrowser("Microsoft/Edge/Application/msedge.exe",
                                 "for arg in \"$@\"; do echo \"$arg\"; done > \"$0.args\"\n"
                                 "ls -d \"$TMPDIR\"/norvyn-* >> \"$0.args\"\nexit 3\n");
  auto s = settings();
  s.systemBrowsers = {};
  auto host = WindowHost::start(s);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().message, "the browser ended before printing its DevTools endpoint");

  std::ifstream file(edge + ".args");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  std::string profile = lines.back();  // the folder existed while the browser ran
  lines.pop_back();
  EXPECT_EQ(lines, browserCommandLine(s, profile));
  EXPECT_EQ(fs::path(profile).parent_path(), temp_);
  EXPECT_TRUE(profileFolders().empty());
}

// ---- a session the browser ends ----------------------------------------------

// The browser's DevTools endpoint as a script: it answers what the host
// asks while it starts, binds and evaluates, records each command with the
// session it went to, and ends the page's session when asked to evaluate
// 'detach'. Chromium gives no way to end another client's session from
// outside, so this is how the host's answer to it is seen. Its window is in
// `windowState` ("normal", "minimized", ...).
class ScriptedDevTools {
 public:
  struct Command {
    std::string method;
    std::string session;  // empty for the browser's own
    json params;
  };

  explicit ScriptedDevTools(std::string windowState = "normal")
      : windowState_(std::move(windowState)) {
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedDevTools() { thread_.join(); }

  std::string endpointLine() const {
    return "DevTools listening on ws://127.0.0.1:" +
           std::to_string(acceptor_.local_endpoint().port()) + "/devtools/browser/x";
  }

  std::vector<Command> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  void serve() {
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io_);
    boost::beast::error_code ec;
    acceptor_.accept(ws.next_layer(), ec);
    if (!ec) ws.accept(ec);
    int sessions = 0;
    while (!ec) {
      boost::beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec) break;
      const json message = json::parse(boost::beast::buffers_to_string(buffer.data()));
      const auto write = [&](const json& out) { ws.write(boost::asio::buffer(out.dump()), ec); };
      const json id = message["id"];
      const std::string method = message["method"];
      json result = json::object();
      if (method == "Target.sendMessageToTarget") {
        const std::string session = message["params"]["sessionId"];
        const json inner = json::parse(message["params"]["message"].get<std::string>());
        record({inner["method"], session, inner.value("params", json::object())});
        write({{"id", id}, {"result", json::object()}});
        json answer = json::object();
        if (inner["method"] == "Runtime.evaluate") {
          if (inner["params"]["expression"] == "'detach'") {
            write({{"method", "Target.detachedFromTarget"},
                   {"params", {{"sessionId", session}, {"targetId", "T"}}}});
            continue;
          }
          answer = {{"result", {{"type", "string"}, {"value", "evaluated in " + session}}}};
        }
        write({{"method", "Target.receivedMessageFromTarget"},
               {"params",
                {{"sessionId", session},
                 {"targetId", "T"},
                 {"message", json{{"id", inner["id"]}, {"result", answer}}.dump()}}}});
        continue;
      }
      record({method, "", message.value("params", json::object())});
      if (method == "Target.attachToTarget") result = {{"sessionId", "S" + std::to_string(++sessions)}};
      if (method == "Browser.getWindowForTarget") result = {{"windowId", 1}};
      if (method == "Browser.getWindowBounds") {
        result = {{"bounds", {{"left", 0}, {"top", 0}, {"windowState", windowState_}}}};
      }
      write({{"id", id}, {"result", result}});
      if (method == "Target.setDiscoverTargets") {
        write({{"method", "Target.targetCreated"},
               {"params", {{"targetInfo", {{"targetId", "T"}, {"type", "page"},
                                           {"url", kEmptyDocument}}}}}});
      }
    }
  }

  void record(Command command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }

  const std::string windowState_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, boost::asio::ip::tcp::v4()};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Command> commands_;  // guarded by mutex_
};

// When the browser ends the page's session, whoever waits for the page goes
// on, and a new session gets the page's domains and every bound function
// again before the page is reloaded; later evaluations go to it.
TEST_F(WindowHostTest, APageSessionThatEndsIsAttachedAgainWithItsBindings) {
  ScriptedDevTools devtools;
  ScopedEnv own("NORVYN_BROWSER",
                fakeBrowser("scripted", "echo '" + devtools.endpointLine() + "' >&2\nexec sleep 1000\n"));
  auto s = settings();
  s.systemBrowsers = {};
  auto host = WindowHost::start(s);
  ASSERT_TRUE(host) << host.error().message;
  ASSERT_TRUE((*host)->bind("ping", std::function<void()>([] {})));
  const std::size_t before = devtools.commands().size();

  auto lost = (*host)->evaluate("'detach'");
  ASSERT_FALSE(lost);
  EXPECT_THAT(lost.error().message, HasSubstr("the page's session ended"));
  // Whoever waits for the page hears that it is back once it is reloaded.
  std::uint64_t broughtBack = 0;
  EXPECT_FALSE((*host)->waitGoneOrPageBack(broughtBack));
  EXPECT_EQ(broughtBack, 1u);
  EXPECT_EQ((*host)->evaluate("1").value_or("none"), "evaluated in S2");

  std::vector<std::pair<std::string, std::string>> after;
  for (const auto& command : devtools.commands()) after.emplace_back(command.method, command.session);
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Runtime.evaluate", "S1"},         {"Target.attachToTarget", ""},
      {"Page.enable", "S2"},              {"Network.enable", "S2"},
      {"Runtime.enable", "S2"},           {"Security.enable", "S2"},
      {"Performance.enable", "S2"},       {"Log.enable", "S2"},
      {"Target.setAutoAttach", "S2"},     {"Runtime.addBinding", "S2"},
      {"Page.addScriptToEvaluateOnNewDocument", "S2"},
      {"Page.reload", "S2"},              {"Runtime.evaluate", "S2"},
  };
  EXPECT_EQ(after, expected);
  const auto commands = devtools.commands();
  const auto binding = std::find_if(commands.begin() + static_cast<std::ptrdiff_t>(before),
                                    commands.end(), [](const auto& c) {
                                      return c.method == "Runtime.addBinding";
                                    });
  ASSERT_NE(binding, commands.end());
  EXPECT_EQ(binding->params, (json{{"name", "ping"}}));
  (void)(*host)->close();
}

// Another start of norvyn asked for the window: a minimized one is restored
// before the page is brought to the front; one that fills the screen stays
// as it is.
TEST_F(WindowHostTest, BringingToTheFrontRestoresOnlyAMinimizedWindow) {
  const struct {
    const char* state;
    bool restored;
  } cases[] = {{"minimized", true}, {"maximized", false}, {"normal", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ScriptedDevTools devtools(c.state);
    ScopedEnv own("NORVYN_BROWSER", fakeBrowser("scripted" + std::to_string(n++),
                                                "echo '" + devtools.endpointLine() +
                                                    "' >&2\nexec sleep 1000\n"));
    auto s = settings();
    s.systemBrowsers = {};
    auto host = WindowHost::start(s);
    ASSERT_TRUE(host) << host.error().message;
    const std::size_t before = devtools.commands().size();
    ASSERT_TRUE((*host)->bringToFront());

    auto commands = devtools.commands();
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& command : commands) sent.emplace_back(command.method, command.session);
    std::vector<std::pair<std::string, std::string>> expected = {{"Browser.getWindowBounds", ""}};
    if (c.restored) expected.emplace_back("Browser.setWindowBounds", "");
    expected.emplace_back("Page.bringToFront", "S1");
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(commands.front().params, (json{{"windowId", 1}}));
    if (c.restored) {
      EXPECT_EQ(commands[1].params, (json{{"windowId", 1}, {"bounds", {{"windowState", "normal"}}}}));
    }
    (void)(*host)->close();
    EXPECT_FALSE((*host)->bringToFront());
  }
}

// ---- the real browser ------------------------------------------------------

class BrowserTest : public WindowHostTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display for Chromium: run under xvfb-run -a";
    }
    WindowHostTest::SetUp();
    auto started = WindowHost::start(settings());
    ASSERT_TRUE(started) << started.error().message;
    host_ = std::move(*started);
    // The window opens on the empty document; it may still be loading
    // when start() returns.
    ASSERT_TRUE(becomes("location.href", "data:text/html,<html></html>"));
  }
  void TearDown() override {
    if (host_) {
      EXPECT_TRUE(host_->close());
    }
    host_.reset();
    if (!temp_.empty()) WindowHostTest::TearDown();
  }

  // Evaluates until `expression` gives `expected` (documents load
  // asynchronously).
  bool becomes(const std::string& expression, const json& expected) {
    return eventually([&] {
      auto value = host_->evaluate(expression);
      return value && *value == expected;
    });
  }

  std::unique_ptr<WindowHost> host_;
  std::string captured_;
};

TEST_F(BrowserTest, StartsOnTheEmptyDocumentAndEvaluates) {
  EXPECT_NE(host_->windowId(), 0);
  EXPECT_TRUE(running(host_->browserPid()));
  EXPECT_EQ(profileFolders().size(), 1u);

  EXPECT_EQ(host_->evaluate("1 + 2").value(), 3);
  EXPECT_EQ(host_->evaluate("({a: [1, 'x\"\\\\'], b: null})").value(),
            json::parse(R"({"a": [1, "x\"\\"], "b": null})"));
  EXPECT_EQ(host_->evaluate("new Promise(r => setTimeout(() => r('later'), 50))").value(), "later");
  EXPECT_EQ(host_->evaluate("undefined").value(), nullptr);

  auto thrown = host_->evaluate("throw new Error('boom')");
  ASSERT_FALSE(thrown);
  EXPECT_THAT(thrown.error().message, StartsWith("Error: boom"));
  EXPECT_EQ(host_->evaluate("Promise.reject('nope')").error().message, "nope");
  EXPECT_THAT(host_->evaluate("1 +").error().message, StartsWith("SyntaxError"));
  EXPECT_THAT(host_->evaluate("window.miner_app.$children[0]").error().message,
              StartsWith("TypeError"));
}

TEST_F(BrowserTest, DebuggingEndpointAcceptsOnlyTheHostsOrigin) {
  // The browser names its endpoint in the profile folder as well.
  ASSERT_EQ(profileFolders().size(), 1u);
  std::ifstream file(profileFolders()[0] / "DevToolsActivePort");
  std::string port, path;
  ASSERT_TRUE(std::getline(file, port) && std::getline(file, path));
  std::string url = "ws://127.0.0.1:" + port + path;
  auto limit = std::chrono::seconds(10);

  EXPECT_TRUE(DevToolsSocket::connect(url, "http://127.0.0.1", limit));
  for (const char* origin : {"http://localhost", "http://127.0.0.1:8080", "null"}) {
    auto refused = DevToolsSocket::connect(url, origin, limit);
    ASSERT_FALSE(refused) << origin;
    EXPECT_EQ(refused.error().message,
              "websocket handshake: The WebSocket handshake was declined by the remote peer "
              "(HTTP 403)")
        << origin;
  }
}

TEST_F(BrowserTest, LoadNavigatesAndReportsFailures) {
  ASSERT_TRUE(host_->load("data:text/html,<title>second</title>"));
  EXPECT_TRUE(becomes("document.title", "second"));

  // A port that was free a moment ago refuses the connection.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(probe);
  auto refused = host_->load("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "net::ERR_CONNECTION_REFUSED");
}

TEST_F(BrowserTest, ManyThreadsEvaluateAtOnce) {
  // Random delays make the answers come back out of order.
  std::vector<std::jthread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        int n = t * 1000 + i;
        auto value = host_->evaluate("new Promise(r => setTimeout(() => r(" + std::to_string(n) +
                                     "), Math.random() * 10))");
        if (!value || *value != n) {
          ++wrong;
          ADD_FAILURE() << n << ": " << (value ? value->dump() : value.error().message);
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(wrong, 0);
}

// A farm's table goes out as one expression and comes back whole as the
// push's answer: 70,000 rows are about 18 MB each way, more than a
// WebSocket message may carry by default.
TEST_F(BrowserTest, AFarmSizedTablePushCrossesTheSocketBothWays) {
  const int rows = 70000;
  std::string push = "window.table=[";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    push += (i ? "," : "") + std::string(R"({"ip":"10.)") + std::to_string(i / 65536) + "." +
            std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
            R"(","miner_type":"Alpha","sn":"SN)" + n +
            R"(","mac":"02:00:00:00:00:01","version":"202311171737",)"
            R"("pool":["stratum+tcp://pool.a:3333","stratum+tcp://pool.b:3333"],)"
            R"("user":["farm.)" + n + R"(","farm.)" + n +
            R"("],"support_protect":"Yes","protect_switch":"No"})";
  }
  push += "]";
  ASSERT_GT(push.size(), 16u << 20);
  ASSERT_TRUE(host_->push(std::move(push)));
  EXPECT_EQ(host_->evaluate("[table.length, table[69999].sn, table[69999].user[1]]").value(),
            json::parse(R"([70000, "SN69999", "farm.69999"])"));
}

// Records the calls that reach the native handlers.
struct Calls {
  std::mutex mutex;
  std::vector<std::tuple<std::vector<std::string>, std::string, bool, bool>> upgrades;
  int lists = 0;
};

class BindingTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    if (!host_) return;
    ASSERT_TRUE(host_->bind(
        "upgrade_firmware_func",
        std::function<void(std::vector<std::string>, std::string, bool, bool)>(
            [this](std::vector<std::string> ips, std::string name, bool keep, bool suffix) {
              std::lock_guard lock(calls_.mutex);
              calls_.upgrades.emplace_back(ips, name, keep, suffix);
            })));
    ASSERT_TRUE(host_->bind("refresh_firmware_list_func", std::function<void()>([this] {
                              std::lock_guard lock(calls_.mutex);
                              ++calls_.lists;
                            })));
  }

  // How the page's promise for `call` settles.
  std::string outcome(const std::string& call) {
    auto value = host_->evaluate(call + ".then(v => 'resolved:' + JSON.stringify(v), " +
                                 "e => 'rejected:' + e)");
    return value ? value->get<std::string>() : "error:" + value.error().message;
  }

  Calls calls_;
};

TEST_F(BindingTest, PageCallsReachTheirHandlersWithDecodedArguments) {
  EXPECT_EQ(
      outcome(R"(upgrade_firmware_func(['10.0.0.1', '10.0.0.2'], 'fw "q" \\ x.qzv', true, false))"),
      "resolved:null");
  EXPECT_EQ(outcome("upgrade_firmware_func(null, null, false, true)"), "resolved:null");
  EXPECT_EQ(outcome("refresh_firmware_list_func()"), "resolved:null");
  {
    std::lock_guard lock(calls_.mutex);
    ASSERT_EQ(calls_.upgrades.size(), 2u);
    EXPECT_EQ(calls_.upgrades[0], std::make_tuple(std::vector<std::string>{"10.0.0.1", "10.0.0.2"},
                                                  std::string("fw \"q\" \\ x.qzv"), true, false));
    EXPECT_EQ(calls_.upgrades[1],
              std::make_tuple(std::vector<std::string>{}, std::string(), false, true));
    EXPECT_EQ(calls_.lists, 1);
  }

  EXPECT_EQ(outcome("refresh_firmware_list_func(1)"), "rejected:function arguments mismatch");
  EXPECT_EQ(outcome("upgrade_firmware_func([], 'f', true)"),
            "rejected:function arguments mismatch");
  EXPECT_EQ(outcome("upgrade_firmware_func([], 5, true, true)"),
            "rejected:[json.exception.type_error.302] type must be string, but is number");
  host_->waitHandlers();
  std::lock_guard lock(calls_.mutex);
  EXPECT_EQ(calls_.upgrades.size(), 2u);
  EXPECT_EQ(calls_.lists, 1);
}

TEST_F(BindingTest, AHandlerThatThrowsRejectsItsCallAndTheHostGoesOn) {
  ASSERT_TRUE(host_->bind("refresh_click_func",
                          std::function<void(std::vector<std::string>)>(
                              [](std::vector<std::string>) { throw std::runtime_error("boom"); })));
  EXPECT_EQ(outcome("refresh_click_func([])"), "rejected:boom");
  EXPECT_EQ(outcome("refresh_firmware_list_func()"), "resolved:null");
}

TEST_F(BindingTest, FunctionsExistBeforeEachNewDocumentsScriptsRun) {
  // The document calls the function from its very first script.
  const std::string page =
      "data:text/html,<script>refresh_firmware_list_func().then(v => document.title = "
      "'called:' + v)</script>";
  ASSERT_TRUE(host_->load(page));
  EXPECT_TRUE(becomes("document.title", "called:null"));
  // Loaded again (the page may not reload a data: document itself).
  ASSERT_TRUE(host_->evaluate("document.title = 'old'"));
  ASSERT_TRUE(host_->load(page));
  EXPECT_TRUE(becomes("document.title", "called:null"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(calls_.mutex);
    return calls_.lists == 2;
  }));
  EXPECT_EQ(outcome("upgrade_firmware_func(['a'], 'b', true, true)"), "resolved:null");
}

TEST_F(BindingTest, EachCallRunsOnItsOwnThread) {
  // Two calls of one function are inside the handler at the same time: each
  // waits until the other has arrived.
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  int met = 0;  // calls that saw the other one arrive while they waited
  ASSERT_TRUE(host_->bind("meet_func", std::function<void(std::string)>([&](std::string) {
                            std::unique_lock lock(mutex);
                            ++inside;
                            arrived.notify_all();
                            if (arrived.wait_for(lock, std::chrono::seconds(10),
                                                 [&] { return inside == 2; }))
                              ++met;
                          })));
  EXPECT_EQ(outcome("Promise.all([meet_func('a'), meet_func('b')])"), "resolved:[null,null]");
  std::lock_guard lock(mutex);
  EXPECT_EQ(met, 2) << "calls run one after another";
}

// ---- the window going away ---------------------------------------------------

TEST_F(BrowserTest, CloseEndsTheBrowserAndDeletesTheProfile) {
  int pid = host_->browserPid();
  ASSERT_EQ(profileFolders().size(), 1u);
  ASSERT_TRUE(host_->close());
  EXPECT_TRUE(host_->gone());
  EXPECT_FALSE(running(pid));
  EXPECT_TRUE(eventually([&] { return runningInGroup(pid) == 0; }));
  EXPECT_TRUE(profileFolders().empty());
  EXPECT_EQ(host_->evaluate("1").error().message, "the browser window is gone");
  EXPECT_TRUE(host_->close());
}

TEST_F(BrowserTest, DoneFiresWhenTheBrowserIsKilled) {
  auto waiting =
      std::async(std::launch::async, [&] { return host_->evaluate("new Promise(() => {})"); });
  auto gone = std::async(std::launch::async, [&] { host_->waitGone(); });
  ASSERT_EQ(gone.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_EQ(::kill(host_->browserPid(), SIGKILL), 0);

  ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(host_->gone());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get().error().message, "the browser window is gone");
  EXPECT_EQ(host_->evaluate("1").error().message, "the browser window is gone");
  EXPECT_FALSE(host_->bind("late_func", std::function<void()>([] {})));
  EXPECT_FALSE(host_->load("data:text/html,late"));
}

TEST_F(BrowserTest, ClosingTheWindowEndsTheBrowser) {
  // As when the operator closes the app window: its last window gone, the
  // browser exits.
  int pid = host_->browserPid();
  auto waiting =
      std::async(std::launch::async, [&] { return host_->evaluate("new Promise(() => {})"); });
  ASSERT_TRUE(host_->evaluate("setTimeout(() => window.close(), 100)"));
  EXPECT_TRUE(eventually([&] { return host_->gone(); }));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(host_->close());
  EXPECT_TRUE(eventually([&] { return runningInGroup(pid) == 0; }));
  EXPECT_TRUE(profileFolders().empty());
}

TEST_F(BrowserTest, PageConsoleAndUncaughtErrorsGoToStderr) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(
      host_->evaluate("console.log('hello from the page'); "
                      "setTimeout(() => { throw new Error('uncaught here'); }, 0)"));
  // The reader handles the connection's messages in order: once the answer to
  // a later evaluation, awaited past the thrown timer, is back, both events
  // before it have been written.
  ASSERT_TRUE(host_->evaluate("new Promise(resolve => setTimeout(resolve, 100))"));
  captured_ = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream stream(captured_);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << captured_;
  EXPECT_THAT(lines[0], StartsWith(R"({"method":"Runtime.consoleAPICalled","params":)"));
  EXPECT_THAT(lines[0], HasSubstr("hello from the page"));
  EXPECT_THAT(lines[1], StartsWith(R"({"method":"Runtime.exceptionThrown","params":)"));
  EXPECT_THAT(lines[1], HasSubstr("uncaught here"));
}

}  // namespace
}  // namespace host
