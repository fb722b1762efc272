#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "process_state.hpp"

namespace platform {
namespace {

using testing_support::eventually;
using testing_support::running;

// Everything the child writes to stderr until the pipe ends.
std::string readAll(ChildProcess& child) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto got = child.readStderr(buffer);
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

bool finishesWithin(int pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether thread `tid` of this process is blocked in poll (or ppoll).
bool waitsInPoll(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(file >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

std::unique_ptr<ChildProcess> shell(const std::string& script) {
  auto child = ChildProcess::spawn({"/bin/sh", "-c", script});
  EXPECT_TRUE(child) << child.error().message;
  return child ? std::move(*child) : nullptr;
}

TEST(ChildProcessTest, PipesOnlyStderrAndReportsTheExitCode) {
  auto child =
      shell("echo to-stdout; echo to-stderr >&2; read line; echo \"stdin:[$line]\" >&2; exit 3");
  ASSERT_TRUE(child);
  EXPECT_EQ(readAll(*child), "to-stderr\nstdin:[]\n");
  EXPECT_EQ(child->wait(), 3);
  EXPECT_EQ(child->wait(), 3);  // a second wait gives the same answer
}

TEST(ChildProcessTest, ProgramThatCannotStartFailsWithTheReason) {
  auto child = ChildProcess::spawn({"/nonexistent/browser", "--flag"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "fork/exec /nonexistent/browser: No such file or directory");
  EXPECT_EQ(ChildProcess::spawn({}).error().message, "exec: no command");
}

TEST(ChildProcessTest, DescriptorsOfTheParentDoNotLeak) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 3);
  auto child = shell("if [ -e /proc/$$/fd/" + std::to_string(fd) +
                     " ]; then echo leaked >&2; else echo clean >&2; fi");
  ::close(fd);
  ASSERT_TRUE(child);
  EXPECT_EQ(readAll(*child), "clean\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcessTest, KillEndsTheChildAndWhatItStarted) {
  auto child = shell("sleep 100 & echo $! >&2; wait");
  ASSERT_TRUE(child);
  char buffer[64];
  auto got = child->readStderr(buffer);
  ASSERT_TRUE(got && *got > 0);
  int grandchild = std::stoi(std::string(buffer, *got));
  ASSERT_TRUE(running(grandchild));

  child->kill();
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  EXPECT_TRUE(finishesWithin(grandchild, std::chrono::seconds(10)));
  EXPECT_EQ(readAll(*child), "");  // every writer is gone: the pipe ends
  child->kill();                   // harmless once reaped
}

TEST(ChildProcessTest, WhatTheChildLeftInItsGroupEndsWithIt) {
  auto child = shell("sleep 100 & echo $! >&2; exit 0");
  ASSERT_TRUE(child);
  char buffer[64];
  auto got = child->readStderr(buffer);
  ASSERT_TRUE(got && *got > 0);
  int grandchild = std::stoi(std::string(buffer, *got));
  EXPECT_EQ(child->wait(), 0);
  EXPECT_TRUE(finishesWithin(grandchild, std::chrono::seconds(10)));
}

TEST(ChildProcessTest, StopReadingReleasesAReaderWhileAnotherProcessHoldsThePipe) {
  // The grandchild leaves the process group, so only stopReading() can end
  // the read: it keeps the pipe's write end open. The child ends only once
  // the grandchild has left, or the end of the child's group would take it
  // along.
  auto child = shell(
      "setsid sleep 100 & echo $! >&2; "
      "while [ \"$(cut -d' ' -f5 /proc/$!/stat)\" = \"$$\" ]; do :; done; exit 0");
  ASSERT_TRUE(child);
  char buffer[64];
  auto got = child->readStderr(buffer);
  ASSERT_TRUE(got && *got > 0);
  int outsider = std::stoi(std::string(buffer, *got));
  EXPECT_EQ(child->wait(), 0);
  ASSERT_TRUE(running(outsider));

  std::atomic<pid_t> readerTid{0};
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    EXPECT_EQ(readAll(*child), "");
  });
  // Stopped once the reader waits inside its poll.
  EXPECT_TRUE(eventually([&] { return readerTid != 0 && waitsInPoll(readerTid); }));
  child->stopReading();
  reader.join();
  ::kill(outsider, SIGKILL);
}

TEST(ChildProcessTest, ChildDiesWithTheThreadThatSpawnedIt) {
  std::unique_ptr<ChildProcess> child;
  std::thread([&] { child = shell("exec sleep 100"); }).join();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
}

TEST(ChildProcessTest, ManyThreadsWaitAndKillAtOnce) {
  auto child = shell("exec sleep 100");
  ASSERT_TRUE(child);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { EXPECT_EQ(child->wait(), 128 + SIGKILL); });
    threads.emplace_back([&] { child->kill(); });
  }
}

}  // namespace
}  // namespace platform
