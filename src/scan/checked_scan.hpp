#pragma once
// The path every scan takes, the window's and the command line's: a
// connection check on every address (miner/connection_check.hpp), thousands
// in flight on one thread, streaming the addresses that accept into the probe
// slots as they come; each of those is probed (probe.hpp) on a thread of its
// own, at most `probes` at a time. Addresses that refuse, are unreachable or
// stay silent never take a probe slot.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "miner/connection_check.hpp"
#include "scan/probe.hpp"

namespace scan {

inline constexpr std::size_t kProbeSlots = 50;

struct ScanLimits {
  std::size_t probes = kProbeSlots;
  std::size_t connections = miner::kDefaultConnections;
};

// Finds what each address of `ips` holds and reports it once through
// `onOutcome(index, outcome)`: from the check's thread for the addresses the
// check settles, from the probe threads for the others, so possibly several at
// once. An address listed twice is checked and probed twice. Returns when
// every address has been reported. Once `gone` says true (it is asked often,
// from several threads: an atomic load), no probe starts, the checks are
// abandoned at once, the probes under way abandon their exchanges, and the
// addresses not yet reported never are. What a probe or `onOutcome` throws
// ends that probe only.
void checkAndProbe(const std::vector<std::string>& ips, const ScanLimits& limits,
                   const std::function<bool()>& gone,
                   const std::function<void(std::size_t, ProbeOutcome)>& onOutcome);

// What checkAndProbe says on standard error (the window's log) of a check
// that met the local link: how it was paced, and, when some addresses there
// never resolved after every try, that it cannot vouch for them. Nothing for
// a check that met no address on the link.
std::vector<std::string> linkPacingLines(const miner::CheckSummary& summary);

}  // namespace scan
