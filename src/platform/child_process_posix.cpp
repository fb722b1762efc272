#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

struct ChildProcess::Native {
  int stderrRead = -1;
  // A pipe whose only purpose is to wake a reader blocked in poll().
  int stopRead = -1;
  int stopWrite = -1;
  std::atomic<bool> stopped{false};

  ~Native() {
    for (int fd : {stderrRead, stopRead, stopWrite}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

std::string errnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A close-on-exec pipe whose ends are never 0, 1 or 2, so the child's dup2
// onto its standard streams cannot clobber them even when the parent runs
// with a standard stream closed.
bool makePipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) == -1) return false;
  for (int& fd : fds) {
    if (fd > 2) continue;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  closeFd(fds[0]);
  closeFd(fds[1]);
  return false;
}

[[noreturn]] void reportAndExit(int reportWrite, int error) {
  (void)!::write(reportWrite, &error, sizeof error);
  ::_exit(127);
}

// Runs in the forked child until exec: async-signal-safe calls only (the
// parent has other threads, whose locks may be held forever here).
[[noreturn]] void runChild(const char* path, char* const* argv, int stderrWrite, int reportWrite,
                           pid_t parent) {
  auto failExec = [reportWrite](int error) { reportAndExit(reportWrite, error); };
#ifdef __linux__
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == -1) failExec(errno);
  // The parent may have died before the line above took effect.
  if (::getppid() != parent) ::_exit(127);
#else
  (void)parent;
#endif
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull == -1) failExec(errno);
  if (::dup2(devNull, STDIN_FILENO) == -1 || ::dup2(devNull, STDOUT_FILENO) == -1 ||
      ::dup2(stderrWrite, STDERR_FILENO) == -1) {
    failExec(errno);
  }
  // Descriptors the parent opened without close-on-exec (sockets of other
  // threads) must not leak into the child.
#ifdef __linux__
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == -1)
#endif
  {
    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execv(path, argv);
  reportAndExit(reportWrite, errno);
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Native> native, int pid)
    : native_(std::move(native)), pid_(pid) {}

ChildProcess::~ChildProcess() {
  kill();
  wait();
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("exec: no command");
  // Everything the child needs is built before fork: it may not allocate.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string& path = argv.front();

  auto native = std::make_unique<Native>();
  int output[2], report[2], stop[2];
  if (!makePipe(output)) return fail(errnoText("pipe", errno));
  if (!makePipe(report)) {
    int error = errno;
    closeFd(output[0]);
    closeFd(output[1]);
    return fail(errnoText("pipe", error));
  }
  native->stderrRead = output[0];
  if (!makePipe(stop)) {
    int error = errno;
    closeFd(output[1]);
    closeFd(report[0]);
    closeFd(report[1]);
    return fail(errnoText("pipe", error));
  }
  native->stopRead = stop[0];
  native->stopWrite = stop[1];

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) runChild(path.c_str(), args.data(), output[1], report[1], parent);
  int forkError = errno;
  closeFd(output[1]);
  closeFd(report[1]);
  if (pid == -1) {
    closeFd(report[0]);
    return fail(errnoText("fork/exec " + path, forkError));
  }
  // Also from this side, so kill() reaches the group even before the child
  // has run its own setpgid.
  ::setpgid(pid, pid);

  int execError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got == -1 && errno == EINTR);
  closeFd(report[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
    return fail(errnoText("fork/exec " + path, execError));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(native), pid));
}

Result<std::size_t> ChildProcess::readStderr(std::span<char> buffer) {
  for (;;) {
    if (native_->stopped) return 0;
    pollfd fds[2] = {{native_->stderrRead, POLLIN, 0}, {native_->stopRead, POLLIN, 0}};
    if (::poll(fds, 2, -1) == -1) {
      if (errno == EINTR) continue;
      return fail(errnoText("poll", errno));
    }
    if (fds[1].revents != 0) return 0;
    if (fds[0].revents == 0) continue;
    ssize_t got = ::read(native_->stderrRead, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(errnoText("read", errno));
  }
}

void ChildProcess::stopReading() {
  if (native_->stopped.exchange(true)) return;
  char byte = 0;
  (void)!::write(native_->stopWrite, &byte, 1);
}

void ChildProcess::kill() {
  // Under the lock the child is at worst a zombie, so its pid (and group id)
  // cannot have been given to another process yet.
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  if (::kill(-pid_, SIGKILL) == -1) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  std::unique_lock lock(mutex_);
  if (waiting_ || reaped_) {
    reapedChanged_.wait(lock, [this] { return reaped_; });
    return exitCode_;
  }
  waiting_ = true;
  lock.unlock();
  // Wait without reaping, so that kill() never signals a recycled pid.
  siginfo_t info{};
  while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
  }
  lock.lock();
  // Helpers the child left in its group go with it (the browser's zygote and
  // renderers would otherwise write on into its profile folder). While the
  // child is a zombie its group id cannot name another group.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped == -1 && errno == EINTR);
  if (reaped == pid_ && WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (reaped == pid_ && WIFSIGNALED(status)) {
    exitCode_ = 128 + WTERMSIG(status);
  }
  reaped_ = true;
  reapedChanged_.notify_all();
  return exitCode_;
}

}  // namespace platform
