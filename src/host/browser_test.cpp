#include "host/browser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.hpp"
#include "process_state.hpp"
#include "scoped_env.hpp"
#include "unprivileged_child.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;

using testing_support::ScopedEnv;

// The install places, relative to a root that holds one folder per
// variable.
const char* const kPlaces[] = {
    "local/Google/Chrome/Application/chrome.exe", "pf/Google/Chrome/Application/chrome.exe",
    "pf86/Google/Chrome/Application/chrome.exe",  "local/Chromium/Application/chrome.exe",
    "pf/Chromium/Application/chrome.exe",         "pf86/Chromium/Application/chrome.exe",
    "pf86/Microsoft/Edge/Application/msedge.exe", "pf/Microsoft/Edge/Application/msedge.exe",
};

class FindBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("find_browser_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"local", "pf", "pf86", "sys"}) fs::create_directories(root_ / dir);
    local_.emplace("LocalAppData", (root_ / "local").string());
    files_.emplace("ProgramFiles", (root_ / "pf").string());
    files86_.emplace("ProgramFiles(x86)", (root_ / "pf86").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string put(const std::string& relative) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    return path.string();
  }
  std::string at(const std::string& relative) { return (root_ / relative).string(); }
  // The browser started first, of those browserCandidates() gives.
  static std::string first(const std::vector<std::string>& systemPaths) {
    const auto candidates = browserCandidates(systemPaths);
    return candidates.empty() ? "(none)" : candidates.front();
  }

  fs::path root_;
  std::optional<ScopedEnv> local_, files_, files86_;
  ScopedEnv own_{"NORVYN_BROWSER", std::nullopt};
};

TEST_F(FindBrowserTest, EachInstallPlaceAloneIsFound) {
  for (const char* place : kPlaces) {
    std::string path = put(place);
    EXPECT_EQ(browserCandidates({}), std::vector<std::string>{path}) << place;
    fs::remove(path);
  }
}

TEST_F(FindBrowserTest, EarlierPlacesWinAndTheOwnVariableWinsOverAll) {
  for (const char* place : kPlaces) put(place);
  std::string fallback = put("sys/chromium");
  EXPECT_EQ(first({fallback}), at(kPlaces[0]));

  fs::remove(at(kPlaces[0]));
  fs::remove(at(kPlaces[1]));
  EXPECT_EQ(first({fallback}), at(kPlaces[2]));

  std::string own = put("own/browser");
  ScopedEnv variable("NORVYN_BROWSER", own);
  EXPECT_EQ(first({fallback}), own);
}

// Explorer's "Copy as path" puts double quotes around the path; a paste
// may add blanks.
TEST_F(FindBrowserTest, OwnVariablePastedWithQuotesIsTaken) {
  const std::string own = put("own dir/browser");
  const std::string edge = put(kPlaces[7]);
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"\"" + own + "\"", own},
      {" \"" + own + "\" ", own},
      {own + " ", own},
      {"\"" + own, edge},  // one quote is part of a name, and no such file
      {"\"\"", edge},
  };
  for (const auto& c : cases) {
    ScopedEnv variable("NORVYN_BROWSER", c.value);
    EXPECT_EQ(first({}), c.expected) << c.value;
  }
}

// Every present browser is a candidate, in order and once, so that one that
// does not start leaves the next to try.
TEST_F(FindBrowserTest, CandidatesInOrderEachOnce) {
  const std::string chrome = put(kPlaces[1]);
  const std::string edge = put(kPlaces[7]);
  const std::string system = put("sys/chromium");
  ScopedEnv variable("NORVYN_BROWSER", "\"" + edge + "\"");
  EXPECT_EQ(browserCandidates({at("sys/none"), system, chrome}),
            (std::vector<std::string>{edge, chrome, system}));
}

// A missing file is no candidate, but it is not dropped without a word:
// the operator meant that browser.
TEST_F(FindBrowserTest, OwnVariableNamingAMissingFileIsPassedOverAndSaid) {
  EXPECT_EQ(missingOwnBrowser(), std::nullopt);
  ScopedEnv variable("NORVYN_BROWSER", "\"" + at("own/missing") + "\"");
  std::string edge = put(kPlaces[6]);
  EXPECT_EQ(first({}), edge);
  EXPECT_EQ(missingOwnBrowser(),
            "NORVYN_BROWSER names a file that does not exist: " + at("own/missing"));
  const std::string own = put("own/browser");
  ScopedEnv present("NORVYN_BROWSER", own);
  EXPECT_EQ(missingOwnBrowser(), std::nullopt);
}

// One browser reached under several names is one candidate, under the
// first name: each name tried would cost a start's whole wait.
TEST_F(FindBrowserTest, OneBrowserUnderSeveralNamesIsOneCandidate) {
  const std::string edge = put(kPlaces[7]);
  const std::string other = put("sys/chromium");
  fs::create_symlink(edge, at("sys/edge-link"));
  ScopedEnv variable("NORVYN_BROWSER", edge);
  EXPECT_EQ(browserCandidates({at("pf//Microsoft/./Edge/Application/msedge.exe"), at("sys/edge-link"),
                               at("sys/../pf/Microsoft/Edge/Application/msedge.exe"), other, other}),
            (std::vector<std::string>{edge, other}));
}

TEST_F(FindBrowserTest, APlaceThatCannotBeExaminedIsTaken) {
  // A symlink loop makes the status query fail with something other than
  // "absent", as an access-denied folder would on Windows.
  fs::path loop = at(kPlaces[1]);
  fs::create_directories(loop.parent_path());
  fs::create_symlink(loop.filename(), loop);
  ASSERT_EQ(platform::pathState(loop), platform::PathState::unknown);
  put(kPlaces[4]);
  EXPECT_EQ(first({}), loop.string());
}

TEST_F(FindBrowserTest, SystemPathsComeLastAndNothingFoundIsNoCandidate) {
  std::string present = put("sys/chromium-browser");
  EXPECT_EQ(first({at("sys/chromium"), present}), present);

  EXPECT_EQ(browserCandidates({at("sys/chromium")}), std::vector<std::string>{});
}

TEST(ActivePortTest, EndpointOnlyFromAWholeFile) {
  const std::string id = "34414869-7d7e-4ca3-9e1c-a692c518090c";
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"34317\n/devtools/browser/" + id, "ws://127.0.0.1:34317/devtools/browser/" + id},
      {"1\n/devtools/browser/" + id + "\n", "ws://127.0.0.1:1/devtools/browser/" + id},
      {"65535\r\n/devtools/browser/" + id + "\r\n", "ws://127.0.0.1:65535/devtools/browser/" + id},
      {"", std::nullopt},
      {"34317", std::nullopt},
      {"34317\n", std::nullopt},
      {"34317\n/devtools/browser/" + id.substr(0, 20), std::nullopt},  // caught mid-write
      {"34317\n/devtools/page/" + id, std::nullopt},
      {"0\n/devtools/browser/" + id, std::nullopt},
      {"65536\n/devtools/browser/" + id, std::nullopt},
      {"-1\n/devtools/browser/" + id, std::nullopt},
      {"34317\n/devtools/browser/" + id + "x", std::nullopt},
      {"34317\n/devtools/browser/34414869x7d7e-4ca3-9e1c-a692c518090c", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpointFromActivePort(c.text), c.expected) << c.text;
  }
}

TEST(BrowserCommandLineTest, FlagsComeInTheirFixedOrder) {
  WindowSettings settings;
  std::vector<std::string> expected = {
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-infobars",
      "--disable-extensions",
      "--disable-features=site-per-process",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--disable-translate",
      "--disable-windows10-custom-titlebar",
      "--metrics-recording-only",
      "--no-first-run",
      "--no-default-browser-check",
      "--safebrowsing-disable-auto-update",
      "--enable-automation",
      "--password-store=basic",
      "--use-mock-keychain",
      "--app=data:text/html,<html></html>",
      "--user-data-dir=/tmp/norvyn-123",
      "--window-size=1250,600",
      "--remote-allow-origins=http://127.0.0.1",
      "--remote-debugging-port=0",
  };
  // Chromium refuses to start as root without --no-sandbox; any other user
  // keeps the sandbox. Seen from a child without privileges, and from this
  // process where it runs as root (as the test command does).
  const std::string unprivileged = testing_support::runUnprivileged([&]() -> std::string {
    const auto args = browserCommandLine(settings, "/tmp/norvyn-123");
    if (args == expected) return "";
    std::string shown = "as an unprivileged user:";
    for (const auto& arg : args) shown += " " + arg;
    return shown;
  });
  EXPECT_EQ(unprivileged, "");
  if (::geteuid() == 0) {
    auto asRoot = expected;
    asRoot.push_back("--no-sandbox");
    EXPECT_EQ(browserCommandLine(settings, "/tmp/norvyn-123"), asRoot);
  }

  settings.initialAddress = "http://127.0.0.1:8080";
  settings.width = 800;
  settings.height = 450;
  settings.extraFlags = {"--a", "--b"};
  auto args = browserCommandLine(settings, "/p");
  EXPECT_THAT(
      std::vector<std::string>(args.begin() + 25, args.begin() + 32),
      ::testing::ElementsAre("--app=http://127.0.0.1:8080", "--user-data-dir=/p",
                             "--window-size=800,450", "--remote-allow-origins=http://127.0.0.1",
                             "--a", "--b", "--remote-debugging-port=0"));
}

}  // namespace
}  // namespace host
