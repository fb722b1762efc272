#pragma once
// Which connection check to start next, and how many may be in flight: the
// decisions of the connection check (connection_check.hpp) kept apart from
// its sockets, so that they can be driven with any sequence of outcomes.
//
// Addresses are started in their order. An attempt that fails for a local
// reason (this machine's neighbour table, buffers, ports or descriptors ran
// out) says nothing about its address: the address is tried again, before
// any new one, after a pause that doubles while such failures go on, and the
// number in flight is cut to a little below what the system held at that
// moment; it grows back by one with every attempt that ends otherwise. An
// address that keeps failing locally is handed on untried, so that the probe
// (which would have met the same machine) decides, never the check.
//
// Not thread-safe: one thread drives it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace miner {

// How one connection attempt ended.
enum class AttemptEnd { accepted, refused, unreachable, noAnswer, localShortage, unknown };

// What the check found for an address.
enum class CheckResult {
  accepted,     // something accepted a TCP connection on the port
  untried,      // the check could not tell (local failures only, an error it
                // does not know, an address it cannot aim at as the probe does)
  viaProxy,     // a proxy carries the probe's requests; nothing was tried
  refused,      // the host refused the connection
  unreachable,  // the system found no way to the host
  noAnswer,     // nothing answered within the limit
};

// The address goes on to the probe.
inline bool goesToProbe(CheckResult result) {
  return result == CheckResult::accepted || result == CheckResult::untried ||
         result == CheckResult::viaProxy;
}

class CheckPacing {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstPause{50};
  static constexpr std::chrono::milliseconds kLongestPause{1000};
  static constexpr int kLocalFailuresPerAddress = 30;

  CheckPacing(std::size_t addresses, std::size_t maxInFlight);

  // The address to start now, or nothing: as many in flight as allowed, a
  // pause under way, or none left to start.
  std::optional<std::size_t> next(Clock::time_point now);

  // How the attempt at `index` ended; gives the address's result, or nothing
  // when it is to be tried again.
  std::optional<CheckResult> ended(std::size_t index, AttemptEnd end, Clock::time_point now);

  // Every address has its result.
  bool finished() const { return settled_ == failures_.size(); }
  // When the pause under way ends; nothing when there is none.
  std::optional<Clock::time_point> pausedUntil(Clock::time_point now) const;
  std::size_t inFlight() const { return inFlight_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t maxInFlight_;
  std::size_t limit_;
  std::size_t inFlight_ = 0;
  std::size_t nextNew_ = 0;
  std::size_t settled_ = 0;
  std::deque<std::size_t> retries_;
  std::vector<int> failures_;  // local failures by address
  Clock::time_point pauseEnd_{};
  std::chrono::milliseconds pause_{0};
};

}  // namespace miner
