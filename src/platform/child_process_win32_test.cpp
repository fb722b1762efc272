#include "platform/child_process.hpp"

#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/utf8_path.hpp"
#include "platform/wide_text.hpp"

// This test program doubles as the children it starts: run with one of the
// roles below as its first argument, it plays that role instead of testing.
namespace {

void say(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

std::vector<std::string> ownArguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(platform::narrow(wide[i]));
  LocalFree(wide);
  return args;
}

// Starts this program again as a sleeper that inherits nothing; answers its
// process id.
DWORD startSleeper() {
  std::wstring program = platform::widen(platform::utf8FromPath(*platform::executablePath()));
  std::wstring line = L"\"" + program + L"\" --sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    ExitProcess(90);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

const bool playingARole = [] {
  const auto args = ownArguments();
  if (args.size() < 2) return false;
  const std::string& role = args[1];
  if (role == "--sleep") {
    Sleep(60000);
    ExitProcess(0);
  } else if (role == "--echo") {
    std::string all;
    for (std::size_t i = 2; i < args.size(); ++i) all += "[" + args[i] + "]";
    say(all);
    ExitProcess(3);
  } else if (role == "--tree") {
    say(std::to_string(startSleeper()) + "\n");
    Sleep(60000);
    ExitProcess(0);
  } else if (role == "--mark" && args.size() == 3) {
    // Leaves a file behind, to show that it ran at all.
    HANDLE file = CreateFileW(platform::widen(args[2]).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    Sleep(60000);
    ExitProcess(0);
  } else if (role == "--leave-a-helper") {
    say(std::to_string(startSleeper()) + "\n");
    ExitProcess(0);
  }
  return false;
}();

}  // namespace

namespace platform {
namespace {

std::string self() { return utf8FromPath(*executablePath()); }

std::string readAll(ChildProcess& child) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto got = child.readStderr(buffer);
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

// The process id on the child's first line of standard error.
DWORD firstLinePid(ChildProcess& child) {
  std::string text;
  char buffer[64];
  while (text.find('\n') == std::string::npos) {
    auto got = child.readStderr(buffer);
    if (!got || *got == 0) return 0;
    text.append(buffer, *got);
  }
  return static_cast<DWORD>(std::stoul(text));
}

bool endsWithin(DWORD pid, DWORD milliseconds) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const bool ended = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

TEST(ChildProcessWindowsTest, ArgumentsArriveUnchangedAndStderrComesBack) {
  const std::vector<std::string> args = {
      self(), "--echo",   "\xe5\x9b\xba\xe4\xbb\xb6.qzv", "two words",
      "",     "quote\"d", "C:\\dir with space\\",         "back\\\\slashes"};
  auto child = ChildProcess::spawn(args);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(readAll(**child),
            "[\xe5\x9b\xba\xe4\xbb\xb6.qzv][two words][][quote\"d][C:\\dir with space\\]"
            "[back\\\\slashes]");
  EXPECT_EQ((*child)->wait(), 3);
  EXPECT_EQ((*child)->wait(), 3);
}

TEST(ChildProcessWindowsTest, ProgramThatCannotStartFailsWithTheReason) {
  auto child = ChildProcess::spawn({"C:\\nonexistent\\browser.exe", "--flag"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message.rfind("fork/exec C:\\nonexistent\\browser.exe: ", 0), 0u)
      << child.error().message;
}

TEST(ChildProcessWindowsTest, KillEndsTheChildAndWhatItStarted) {
  auto child = ChildProcess::spawn({self(), "--tree"});
  ASSERT_TRUE(child) << child.error().message;
  DWORD helper = firstLinePid(**child);
  ASSERT_NE(helper, 0u);
  EXPECT_FALSE(endsWithin(helper, 0));
  (*child)->kill();
  EXPECT_EQ((*child)->wait(), 1);
  EXPECT_TRUE(endsWithin(helper, 10000));
  EXPECT_EQ(readAll(**child), "");
}

// A child that hands over to a process it started and exits (a browser
// relaunching itself) is still running until that process has ended too.
TEST(ChildProcessWindowsTest, RunningUntilWhatItStartedHasEndedToo) {
  auto child = ChildProcess::spawn({self(), "--leave-a-helper"});
  ASSERT_TRUE(child) << child.error().message;
  DWORD helper = firstLinePid(**child);
  ASSERT_NE(helper, 0u);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_EQ((*child)->wait(), 0);
    returned = true;
  });
  // The child itself exits at once; the helper sleeps on.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, helper);
  ASSERT_NE(process, nullptr);
  EXPECT_FALSE(endsWithin(helper, 1000));
  EXPECT_FALSE(returned);
  TerminateProcess(process, 0);
  CloseHandle(process);
  waiter.join();
  EXPECT_TRUE(returned);
}

// kill() ends the job, whichever of its processes still runs.
TEST(ChildProcessWindowsTest, KillEndsWhatTheExitedChildLeftRunning) {
  auto child = ChildProcess::spawn({self(), "--leave-a-helper"});
  ASSERT_TRUE(child) << child.error().message;
  DWORD helper = firstLinePid(**child);
  ASSERT_NE(helper, 0u);
  std::thread waiter([&] { (*child)->wait(); });
  (*child)->kill();
  waiter.join();
  EXPECT_TRUE(endsWithin(helper, 10000));
}

TEST(ChildProcessWindowsTest, DestroyingTheObjectEndsTheTree) {
  DWORD helper = 0;
  {
    auto child = ChildProcess::spawn({self(), "--tree"});
    ASSERT_TRUE(child) << child.error().message;
    helper = firstLinePid(**child);
    ASSERT_NE(helper, 0u);
  }
  EXPECT_TRUE(endsWithin(helper, 10000));
}

// The processes this one started that still run.
std::vector<DWORD> ownChildren() {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId()) continue;
    // An id may be reused by a process that outlived its parent.
    if (!endsWithin(entry.th32ProcessID, 0)) found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

// A child that cannot be put in its job would outlive this process: the
// start fails with the system's reason, and the child is ended before it
// has run. (Here the job's handle lacks the right to assign; on a real
// machine a job the program itself runs in that forbids nesting does it.)
TEST(ChildProcessWindowsTest, AChildThatCannotJoinItsJobIsEndedAndTheStartFails) {
  const std::wstring marker = widen(utf8FromPath(
      std::filesystem::temp_directory_path() /
      ("norvyn-job-marker-" + std::to_string(GetCurrentProcessId()))));
  DeleteFileW(marker.c_str());
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  HANDLE queryOnly = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &queryOnly,
                              JOB_OBJECT_QUERY, FALSE, 0));
  CloseHandle(job);
  const auto before = ownChildren();

  auto child = ChildProcess::spawnInJob({self(), "--mark", narrow(marker)}, queryOnly);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "AssignProcessToJobObject: " + systemErrorText(ERROR_ACCESS_DENIED));
  Sleep(500);  // time enough for a child left running to leave its mark
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ownChildren(), before);
  DeleteFileW(marker.c_str());
}

}  // namespace
}  // namespace platform
