#pragma once
// Which connection check to start next, and how many may be in flight: the
// decisions of the connection check (connection_check.hpp) kept apart from
// its sockets, so that they can be driven with any sequence of outcomes.
//
// Addresses are started in their order, never more than the limit at once.
// An attempt that fails for a local reason (buffers, ports or descriptors ran
// out) says nothing about its address: the address is tried again, before
// any new one, after a pause that doubles while such failures go on, and the
// number in flight is cut to a little below what the system held at that
// moment; it grows back by one with every attempt that ends otherwise. An
// address that keeps failing locally is handed on untried, so that the probe
// (which would have met the same machine) decides, never the check.
//
// Addresses on a link of this machine's (platform/routes.hpp) each hold an
// entry of the neighbour table while they resolve, about three seconds for an
// empty one, and a full table drops attempts without a word. They are paced
// apart from the others: at most `link.atOnce` of them in flight, started at
// an even rate that keeps that many resolving (never in bursts, which the
// table and the system's error reports take badly). When the table overflows
// anyway (someone else filled it), fewer are kept in flight. An attempt on
// the link that runs out of time without the address ever resolving may
// never have left this machine: it is tried again at a gentler pace, and
// only after its last try does it count as no answer, one the check cannot
// vouch for.
//
// Not thread-safe: one thread drives it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace miner {

// How one connection attempt ended.
enum class AttemptEnd {
  accepted,
  refused,
  unreachable,
  noAnswer,       // the limit ran out
  unresolved,     // the limit ran out on an address of the link that never
                  // resolved: its packets may never have left this machine
  localShortage,  // this machine ran out of something
  unknown,
};

// What the check found for an address.
enum class CheckResult {
  accepted,     // something accepted a TCP connection on the port
  untried,      // the check could not tell (local failures only, an error it
                // does not know, an address it cannot aim at as the probe does)
  viaProxy,     // a proxy carries the probe's requests; nothing was tried
  refused,      // the host refused the connection
  unreachable,  // the system found no way to the host (on the link: nobody
                // answered its resolution)
  noAnswer,     // nothing answered within the limit
};

// The address goes on to the probe.
inline bool goesToProbe(CheckResult result) {
  return result == CheckResult::accepted || result == CheckResult::untried ||
         result == CheckResult::viaProxy;
}

// How addresses on the link are paced.
struct LinkPacing {
  // Attempts on the link in flight at most: what the neighbour table holds
  // with room left for the rest of the machine.
  std::size_t atOnce = 768;
  // How long an empty address holds its entry before its resolution fails;
  // one new attempt starts every resolveTime / atOnce.
  std::chrono::milliseconds resolveTime{3000};
  // How long a host that answered keeps its entry beyond the system's reach:
  // it stays reachable (and cannot be collected) for the system's reachable
  // time after its last traffic. Each such host takes one of the `atOnce`
  // places for that long.
  std::chrono::milliseconds resolvedHold{40000};
};

class CheckPacing {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstPause{50};
  static constexpr std::chrono::milliseconds kLongestPause{1000};
  static constexpr int kLocalFailuresPerAddress = 30;
  // Tries of an address on the link that keeps running out of time unresolved.
  static constexpr int kLinkTries = 3;

  // `addresses` addresses, none on the link.
  CheckPacing(std::size_t addresses, std::size_t maxInFlight);
  // One address for each element of `onLink`, paced as the element says.
  CheckPacing(const std::vector<bool>& onLink, std::size_t maxInFlight, LinkPacing link);

  // The address to start now, or nothing: as many in flight as allowed, a
  // pause under way, the link's rate spent, or none left to start.
  std::optional<std::size_t> next(Clock::time_point now);

  // How the attempt at `index` ended; gives the address's result, or nothing
  // when it is to be tried again.
  std::optional<CheckResult> ended(std::size_t index, AttemptEnd end, Clock::time_point now);

  // The system's own count of the entries of the machine's table it cannot
  // collect (platform::heldNeighbours: this namespace's resolving, reachable
  // or changed within the last five seconds, and every entry of other
  // namespaces'): taken for the link's occupancy instead of the pacing's own
  // estimate, with the attempts started since added, until the next count.
  void tableHeld(std::size_t entries);

  // The neighbour table refused entries just now: fewer attempts on the link,
  // growing back by one for every kLinkRegrowth that end in peace.
  void tableOverflowed(Clock::time_point now);
  static constexpr std::size_t kLinkRegrowth = 8;

  // Every address has its result.
  bool finished() const { return settled_ == onLink_.size(); }
  // When an address that cannot start now might: the end of the pause under
  // way, or the link's next start; nothing when neither holds anything back.
  std::optional<Clock::time_point> pausedUntil(Clock::time_point now) const;
  std::size_t inFlight() const { return inFlight_; }
  std::size_t limit() const { return limit_; }
  std::size_t linkInFlight() const { return linkInFlight_; }
  // Hosts on the link that answered within resolvedHold: their entries.
  std::size_t linkHeld() const { return resolved_.size(); }
  // Entries of the table taken, as far as the pacing knows: attempts in
  // flight and hosts that answered, or the system's own count.
  std::size_t linkOccupied() const;
  std::size_t linkLimit() const { return linkLimit_; }
  // The most attempts on the link the pacing allowed at one time.
  std::size_t linkLimitReached() const { return linkLimitReached_; }
  // Addresses settled as no answer after their last try without ever
  // resolving: the check cannot vouch that nobody is there.
  std::size_t unvouched() const { return unvouched_; }

 private:
  bool linkMayStart(Clock::time_point now) const;
  void releaseHeld(Clock::time_point now);
  std::optional<CheckResult> settle(AttemptEnd end);
  Clock::duration linkInterval() const;
  // Cuts the link's limit to `to`, at most once per resolveTime.
  void cutLink(std::size_t to, Clock::time_point now);

  std::vector<bool> onLink_;
  std::size_t maxInFlight_;
  std::size_t limit_;
  std::size_t inFlight_ = 0;
  std::size_t settled_ = 0;
  // Addresses waiting for their first try, in their order, and those to try
  // again (local failures; on the link, also time-outs), oldest first.
  std::deque<std::size_t> newWide_, newLink_, retryWide_, retryLink_;
  std::vector<int> failures_;   // local failures by address
  std::vector<int> linkTries_;  // tries by address on the link
  Clock::time_point pauseEnd_{};
  std::chrono::milliseconds pause_{0};

  LinkPacing link_;
  std::size_t linkMax_ = 0;
  std::size_t linkLimit_ = 0;
  std::size_t linkCalm_ = 0;  // link attempts ended in peace since the last growth
  std::deque<Clock::time_point> resolved_;  // when hosts on the link answered, oldest first
  std::optional<std::size_t> counted_;      // the system's last count of held entries
  std::size_t startedSinceCount_ = 0;
  std::size_t linkLimitReached_ = 0;
  std::size_t linkInFlight_ = 0;
  Clock::time_point linkNextStart_{};
  std::optional<Clock::time_point> linkCutAt_;
  std::size_t unvouched_ = 0;
};

}  // namespace miner
