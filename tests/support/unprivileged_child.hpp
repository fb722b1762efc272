#pragma once
// Runs part of a test in a forked child that holds no privileges, so that
// permission bits bind it: the tests run as root here, and root may write a
// file of mode 0444. Under root the child first drops to the user and group
// 65534 (nobody, nogroup); under any other user it only forks.
//
// `body` answers "" when its checks passed, or the failure to show. The
// answer comes back through a pipe; a child that crashes or throws is reported
// too, and an alarm ends a child that hangs. Call it from the test's own
// thread: the child leaves with _exit and never returns into the test runner.
// Other threads of the parent (a fake miner's servers) go on serving the child.

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

namespace testing_support {

inline constexpr uid_t kUnprivilegedId = 65534;

inline std::string runUnprivileged(const std::function<std::string()>& body,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
  int channel[2];
  if (::pipe(channel) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (pid == 0) {
    ::close(channel[0]);
    std::string answer;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
                             ::setuid(kUnprivilegedId) != 0)) {
      answer = std::string("cannot drop privileges: ") + std::strerror(errno);
    } else {
      ::alarm(static_cast<unsigned>(limit.count()));
      try {
        answer = body();
      } catch (const std::exception& e) {
        answer = std::string("exception: ") + e.what();
      }
    }
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t n = ::write(channel[1], answer.data() + done, answer.size() - done);
      if (n <= 0) ::_exit(2);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(answer.empty() ? 0 : 1);
  }

  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    return "child ended by signal " + std::to_string(WTERMSIG(status)) + " " + answer;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && answer.empty()) {
    return "child exited with " + std::to_string(WEXITSTATUS(status));
  }
  return answer;
}

}  // namespace testing_support
