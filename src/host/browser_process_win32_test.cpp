// The browser's start as Windows runs it: the endpoint from the profile's
// DevToolsActivePort file, the next browser tried after one that gives no
// endpoint, and one browser under several Windows names started once. The
// browsers are copies of this test program, each playing the role its file
// name gives.

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/browser_process.hpp"
#include "host/window_host.hpp"
#include "platform/paths.hpp"
#include "platform/utf8_path.hpp"
#include "platform/wide_text.hpp"
#include "scoped_env.hpp"
#include "test_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "34414869-7d7e-4ca3-9e1c-a692c518090c";

void say(HANDLE stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Appends a line to `file` (UTF-8 path), each start of a role counted.
void appendLine(const std::wstring& file, const std::string& line) {
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  say(handle, line + "\n");
  CloseHandle(handle);
}

// The browser's roles, by the start of the copy's file name:
//   exits-     says why on standard error and ends at once;
//   silent-    never says anything;
//   endpoint-  names an endpoint nobody listens on;
//   port-file- closes its standard error (as a browser that hands over to a
//              running one does) and writes DevToolsActivePort.
// Each start is counted in "<program>.starts".
const bool playingARole = [] {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(wide, wide + count);
  LocalFree(wide);
  wchar_t own[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
  const std::wstring program(own, length);
  const std::wstring name = fs::path(program).filename().wstring();
  const auto role = [&](const wchar_t* prefix) { return name.starts_with(prefix); };
  if (!role(L"exits-") && !role(L"silent-") && !role(L"endpoint-") && !role(L"port-file-")) {
    return false;
  }
  appendLine(program + L".starts", "started");
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (role(L"exits-")) {
    say(err, "Missing X server\n");
    ExitProcess(1);
  } else if (role(L"endpoint-")) {
    say(err, "DevTools listening on ws://127.0.0.1:1/devtools/browser/x\n");
  } else if (role(L"port-file-")) {
    say(err, "Opening in existing browser session.\n");
    CloseHandle(err);
    std::wstring profile;
    for (const auto& arg : args) {
      if (arg.starts_with(L"--user-data-dir=")) profile = arg.substr(16);
    }
    Sleep(300);
    HANDLE file = CreateFileW((profile + L"\\DevToolsActivePort").c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    say(file, std::string("4242\n/devtools/browser/") + kId);
    CloseHandle(file);
  }
  Sleep(60000);
  ExitProcess(0);
}();

}  // namespace

namespace host {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ScopedEnv;

class BrowserWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(temp_);
    fs::create_directories(temp_);
  }
  void TearDown() override {
    // The roles' copies may still be running for a moment after their job
    // was ended.
    for (int i = 0; i < 50 && fs::exists(temp_); ++i) {
      std::error_code ignored;
      fs::remove_all(temp_, ignored);
      if (fs::exists(temp_)) Sleep(100);
    }
  }

  // A copy of this program that plays `role` (see above).
  std::string browser(const std::string& role) const {
    const fs::path copy = temp_ / platform::pathFromUtf8(role + "-browser.exe");
    fs::copy_file(*platform::executablePath(), copy, fs::copy_options::overwrite_existing);
    return platform::utf8FromPath(copy);
  }

  int starts(const std::string& program) const {
    std::ifstream file(platform::pathFromUtf8(program + ".starts"));
    int lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    return lines;
  }

  std::vector<fs::path> profileFolders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      if (entry.is_directory() && entry.path().filename().wstring().starts_with(L"norvyn-")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  const fs::path temp_ = testing_support::testFolder("browser_windows_test");
  // The profile folders go here; no installed browser is found.
  ScopedEnv tmp_{"TMP", platform::utf8FromPath(temp_)};
  ScopedEnv local_{"LocalAppData", platform::utf8FromPath(temp_)};
  ScopedEnv files_{"ProgramFiles", platform::utf8FromPath(temp_)};
  ScopedEnv files86_{"ProgramFiles(x86)", platform::utf8FromPath(temp_)};
};

// A browser that hands over to one already running writes its endpoint line
// to a standard error that is not ours; the DevToolsActivePort file in the
// profile folder names the endpoint all the same. A stale file in a given
// folder is not taken.
TEST_F(BrowserWindowsTest, EndpointFromTheActivePortFileWhenStderrSaysNothing) {
  const std::string program = browser("port-file");
  const fs::path given = temp_ / "given";
  fs::create_directories(given);
  std::ofstream(given / "DevToolsActivePort") << "1111\n/devtools/browser/" << kId;
  for (const std::string& profile : {std::string(), platform::utf8FromPath(given)}) {
    SCOPED_TRACE(profile);
    WindowSettings settings;
    settings.profileFolder = profile;
    auto process = BrowserProcess::launch(settings, {program}, nullptr);
    ASSERT_TRUE(process) << process.error().message;
    auto endpoint = (*process)->readEndpoint(std::chrono::seconds(20));
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    EXPECT_EQ(*endpoint, std::string("ws://127.0.0.1:4242/devtools/browser/") + kId);
    EXPECT_TRUE((*process)->close());
  }
  EXPECT_TRUE(profileFolders().empty());
}

// A browser that starts but gives no endpoint is ended, its profile folder
// removed, and the next one tried: here the next names an endpoint nobody
// listens on, so only it can have made the start fail at the connection.
TEST_F(BrowserWindowsTest, ABrowserWithoutAnEndpointGivesWayToTheNext) {
  const struct {
    const char* role;
    std::string why;
  } cases[] = {
      {"exits", "the browser ended before printing its DevTools endpoint: Missing X server"},
      {"silent", "no DevTools endpoint from the browser within 2 s"},
  };
  const std::string next = browser("endpoint");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    const std::string first = browser(c.role);
    ScopedEnv own("NORVYN_BROWSER", first);
    WindowSettings settings;
    settings.systemBrowsers = {next};
    settings.startWait = std::chrono::seconds(2);
    ::testing::internal::CaptureStderr();
    auto host = WindowHost::start(settings);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(host);
    EXPECT_THAT(host.error().message, StartsWith("websocket connect: "));
    EXPECT_THAT(err, HasSubstr("the browser " + first + " did not start: " + c.why));
    EXPECT_EQ(starts(first), 1);
    EXPECT_TRUE(profileFolders().empty());
  }
}

// The registry's short name, the environment's forward slashes, another
// case: one browser, started once.
TEST_F(BrowserWindowsTest, OneBrowserUnderItsWindowsNamesIsStartedOnce) {
  const std::string program = browser("exits");
  std::wstring wide = platform::widen(program);
  wchar_t shortName[MAX_PATH * 4];
  const DWORD length = GetShortPathNameW(wide.c_str(), shortName, MAX_PATH * 4);
  ASSERT_GT(length, 0u);
  const std::string shortPath = platform::narrow(std::wstring(shortName, length));
  ASSERT_NE(shortPath, program);
  std::string slashed = program;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string upper = program;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  ScopedEnv own("NORVYN_BROWSER", program);
  WindowSettings settings;
  settings.systemBrowsers = {shortPath, slashed, upper};
  EXPECT_EQ(browserCandidates(settings.systemBrowsers), std::vector<std::string>{program});
  auto host = WindowHost::start(settings);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().message,
            "the browser ended before printing its DevTools endpoint: Missing X server");
  EXPECT_EQ(starts(program), 1);
}

}  // namespace
}  // namespace host
