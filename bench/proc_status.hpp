#pragma once
// Reads this process's own figures from /proc/self/status, for the
// benchmark drivers.

#include <fstream>
#include <string>

namespace bench {

// The number after "FIELD:" (kB for the Vm* fields, a count for Threads), or
// -1 when the field is not there.
inline long statusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

}  // namespace bench
