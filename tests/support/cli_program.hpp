#pragma once
// norvyn-cli run from a test as an operator's script runs it: a process of
// its own, started with arguments and settings, its standard output and
// error going to files in a folder of the test's own, and awaited within a
// bound meant for a loaded machine, not as a measure. Linux only. The test
// target defines NORVYN_CLI_PATH.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file_contents.hpp"
#include "process_state.hpp"

namespace testing_support {

struct Finished {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

class CliProgram {
 public:
  using Settings = std::vector<std::pair<std::string, std::string>>;

  // Makes the folder, named from `prefix` and a random number.
  explicit CliProgram(const std::string& prefix) {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    std::filesystem::create_directories(dir_);
  }
  ~CliProgram() { std::filesystem::remove_all(dir_); }
  CliProgram(const CliProgram&) = delete;
  CliProgram& operator=(const CliProgram&) = delete;

  // A file in the folder.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Starts norvyn-cli with `args`, and `settings` in its environment.
  pid_t start(const std::vector<std::string>& args, const Settings& settings = {}) const {
    const std::string out = path("stdout"), err = path("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(NORVYN_CLI_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(NORVYN_CLI_PATH, argv.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for it, and ends it (a test failure) if it runs past `limit`.
  Finished finish(pid_t pid, std::chrono::seconds limit) const {
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "norvyn-cli ran past its time";
    }
    Finished result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = fileContents(path("stdout"));
    result.err = fileContents(path("stderr"));
    return result;
  }

 private:
  std::filesystem::path dir_;
};

// The lines of `text`, without their ends.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace testing_support
