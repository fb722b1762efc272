#pragma once
// What /proc says about processes, for tests that start and end them; and
// waiting for a condition with a time limit.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace testing_support {

// The fields of /proc/PID/stat after the command name: state, ppid, pgrp...
inline std::optional<std::string> procStat(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line.substr(close + 2);
}

// True while `pid` runs. A zombie counts as ended: in a container nothing
// may reap an orphan.
inline bool running(int pid) {
  auto stat = procStat(pid);
  return stat && (*stat)[0] != 'Z';
}

// How many processes of process group `group` still run.
inline int runningInGroup(int group) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = procStat(std::stoi(name));
    if (!stat || (*stat)[0] == 'Z') continue;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat->c_str(), "%*c %d %d", &ppid, &pgrp) == 2 && pgrp == group) {
      ++count;
    }
  }
  return count;
}

// Polls `condition` until it holds or `limit` has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
