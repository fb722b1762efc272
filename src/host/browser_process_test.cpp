#include "host/browser_process.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file_contents.hpp"
#include "platform/profile_folder.hpp"
#include "scoped_env.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

using testing_support::fileContents;

// What a browser leaves in its profile is removed with the folder, links
// included, and nothing a link points to goes with it: a profile may hold
// links into the operator's own folders.
TEST(BrowserProcessTest, ClosingRemovesTheProfileButNothingItsLinksPointTo) {
  const fs::path temp = fs::path(::testing::TempDir()) / ("bp" + std::to_string(::getpid()));
  fs::remove_all(temp);
  fs::create_directories(temp / "outside/inner");
  std::ofstream(temp / "outside/kept.txt") << "kept";
  std::ofstream(temp / "outside/inner/deep.txt") << "deep";
  const fs::path browser = temp / "browser";
  std::ofstream(browser)
      << "#!/bin/sh\n"
         "for a in \"$@\"; do case $a in --user-data-dir=*) dir=${a#--user-data-dir=};; esac; "
         "done\n"
         "mkdir -p \"$dir/Default/Cache\" && echo x > \"$dir/Default/Cache/data_0\"\n"
         "ln -s \"$0.outside\" \"$dir/Default/linked-folder\"\n"
         "ln -s \"$0.outside/kept.txt\" \"$dir/linked-file\"\n"
         "ln -s host-12345 \"$dir/SingletonLock\"\n"
         "echo done >&2\n";
  fs::permissions(browser, fs::perms::owner_all);
  fs::create_directory_symlink(temp / "outside", temp / "browser.outside");
  ScopedEnv tmpdir("TMPDIR", temp.string());
  ScopedEnv own("NORVYN_BROWSER", browser.string());

  auto process = BrowserProcess::launch(WindowSettings{}, nullptr);
  ASSERT_TRUE(process) << process.error().message;
  const std::string profile = (*process)->profileDir();
  EXPECT_FALSE((*process)->readEndpoint(std::chrono::seconds(10)));
  ASSERT_TRUE(fs::is_symlink(fs::path(profile) / "Default/linked-folder"));

  auto closed = (*process)->close();
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(profile)));
  EXPECT_EQ(fileContents(temp / "outside/kept.txt"), "kept");
  EXPECT_EQ(fileContents(temp / "outside/inner/deep.txt"), "deep");
  fs::remove_all(temp);
}

// A browser that is there but will not start is passed over for the next
// one; with none that starts, the last failure is the answer.
TEST(BrowserProcessTest, ABrowserThatDoesNotStartGivesWayToTheNext) {
  const fs::path temp = fs::path(::testing::TempDir()) / ("bp-next" + std::to_string(::getpid()));
  fs::remove_all(temp);
  fs::create_directories(temp);
  const fs::path broken = temp / "broken";
  std::ofstream(broken) << "not a program";
  fs::permissions(broken, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path working = temp / "working";
  std::ofstream(working) << "#!/bin/sh\n"
                           "echo 'DevTools listening on ws://127.0.0.1:1/devtools/browser/x' >&2\n"
                           "exec sleep 30\n";
  fs::permissions(working, fs::perms::owner_all);
  ScopedEnv tmpdir("TMPDIR", temp.string());
  ScopedEnv own("NORVYN_BROWSER", broken.string());

  WindowSettings settings;
  settings.systemBrowsers = {working.string()};
  auto process = BrowserProcess::launch(settings, nullptr);
  ASSERT_TRUE(process) << process.error().message;
  EXPECT_EQ((*process)->readEndpoint(std::chrono::seconds(10)).value_or(""),
            "ws://127.0.0.1:1/devtools/browser/x");
  EXPECT_TRUE((*process)->close());

  settings.systemBrowsers = {};
  auto none = BrowserProcess::launch(settings, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "fork/exec " + broken.string() + ": Permission denied");
  fs::remove_all(temp);
}

// A browser that relaunches itself, or a launcher, writes its endpoint line
// to a standard error that is not ours; the DevToolsActivePort file in the
// profile folder names the endpoint all the same. A stale file in a given
// profile folder is not taken.
TEST(BrowserProcessTest, EndpointFromTheActivePortFileWhenStderrSaysNothing) {
  const fs::path temp = fs::path(::testing::TempDir()) / ("bp-port" + std::to_string(::getpid()));
  fs::remove_all(temp);
  fs::create_directories(temp / "given");
  const std::string id = "34414869-7d7e-4ca3-9e1c-a692c518090c";
  const fs::path browser = temp / "browser";
  std::ofstream(browser)
      << "#!/bin/sh\n"
         "for a in \"$@\"; do case $a in --user-data-dir=*) dir=${a#--user-data-dir=};; esac; "
         "done\n"
         "echo 'Opening in existing browser session.' >&2\n"
         "exec 2>&-\n"
         "sleep 0.3\n"
         "printf '4242\\n/devtools/browser/" + id + "' > \"$dir/DevToolsActivePort\"\n"
         "exec sleep 30\n";
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(temp / "given/DevToolsActivePort") << "1111\n/devtools/browser/" << id;
  ScopedEnv tmpdir("TMPDIR", temp.string());
  ScopedEnv own("NORVYN_BROWSER", browser.string());

  for (const std::string& profile : {std::string(), (temp / "given").string()}) {
    SCOPED_TRACE(profile);
    WindowSettings settings;
    settings.profileFolder = profile;
    auto process = BrowserProcess::launch(settings, nullptr);
    ASSERT_TRUE(process) << process.error().message;
    auto endpoint = (*process)->readEndpoint(std::chrono::seconds(20));
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    EXPECT_EQ(*endpoint, "ws://127.0.0.1:4242/devtools/browser/" + id);
    EXPECT_TRUE((*process)->close());
  }
  fs::remove_all(temp);
}

// A start removes the profile folders earlier runs left (ended without
// removing theirs) and leaves a running one's alone; its own is the user's
// alone and held while the browser runs.
TEST(BrowserProcessTest, AStartRemovesLeftFoldersButNotARunningOnes) {
  const fs::path temp = fs::path(::testing::TempDir()) / ("bp-left" + std::to_string(::getpid()));
  fs::remove_all(temp);
  fs::create_directories(temp);
  const fs::path browser = temp / "browser";
  std::ofstream(browser) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(browser, fs::perms::owner_all);
  ScopedEnv tmpdir("TMPDIR", temp.string());
  ScopedEnv own("NORVYN_BROWSER", browser.string());

  auto running = BrowserProcess::launch(WindowSettings{}, nullptr);
  ASSERT_TRUE(running) << running.error().message;
  const fs::path runningDir = (*running)->profileDir();
  EXPECT_EQ(fs::status(runningDir).permissions() & fs::perms::all, fs::perms::owner_all);
  // One a run ended from outside left: its lock file nobody holds.
  fs::create_directories(temp / "norvyn-123/Default");
  std::ofstream(temp / "norvyn-123" / platform::kProfileLockName);

  ::testing::internal::CaptureStderr();
  auto next = BrowserProcess::launch(WindowSettings{}, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_FALSE(fs::exists(temp / "norvyn-123"));
  EXPECT_NE(err.find("removed the browser profile folder an earlier run left: " +
                     (temp / "norvyn-123").string() + "\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::exists(runningDir / platform::kProfileLockName));
  EXPECT_TRUE((*running)->close());
  EXPECT_TRUE((*next)->close());
  EXPECT_FALSE(fs::exists(runningDir));
  fs::remove_all(temp);
}

}  // namespace
}  // namespace host
