#include "platform/open_files.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace platform {
namespace {

// Past this nothing in norvyn has a use for more, and an unlimited hard limit
// would otherwise ask the kernel for more than it allows (fs.nr_open).
constexpr rlim_t kEnough = 1 << 20;

std::size_t raise() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  const rlim_t wanted = std::min(limit.rlim_max, kEnough);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
    return static_cast<std::size_t>(std::min(limit.rlim_cur, kEnough));
  }
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return static_cast<std::size_t>(wanted);
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t raiseOpenFileLimit() {
  static const std::size_t allowance = raise();
  return allowance;
}

}  // namespace platform
