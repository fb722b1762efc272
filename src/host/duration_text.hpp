#pragma once
// How the host's messages name a time limit: "30 s", or "1500 ms" when it
// is not a whole number of seconds.

#include <chrono>
#include <string>

namespace host {

inline std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace host
