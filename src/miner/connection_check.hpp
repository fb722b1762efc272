#pragma once
// The connection check a scan makes before it probes: does anything accept
// a TCP connection on the miner's port of each address? On a farm's network
// most addresses hold nothing and do not refuse either: nobody answers, and
// a probe would wait out its whole limit in one of the few probe slots. The
// check waits for thousands of them at once instead, on one thread with
// non-blocking connects, and only the addresses that accept go on to probe.
//
// Each attempt keeps the limit of the status query (getSystemInfoTimeout),
// so a miner the probe would have found is never lost, however slowly it
// accepts. Where a proxy carries the probe's requests for an address, the
// probe never connects to the miner itself, and neither does the check: such
// an address goes on to the probe untried. The connection is closed as soon
// as it is made; the probe opens its own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "miner/check_pacing.hpp"
#include "miner/queries.hpp"

namespace miner {

// Attempts in flight by default. Chosen by measurement (bench/run.sh, the
// "silent addresses" section): a /20 with 3,840 silent addresses settles in
// one round of the limit, and a system that cannot hold so many attempts
// says so at once (a full neighbour table), which the check answers by
// holding fewer.
inline constexpr std::size_t kDefaultConnections = 4096;

struct CheckOptions {
  // Attempts in flight at most; bounded further by the open files this
  // process may hold (platform/open_files.hpp).
  std::size_t connections = kDefaultConnections;
  std::chrono::milliseconds limit = getSystemInfoTimeout;
  int port = 80;
  // Asked about ten times a second; once it says true, every attempt is
  // abandoned and the check returns at once, reporting nothing more.
  std::function<bool()> stop = [] { return false; };
};

// Checks every address of `addresses` and reports each one's result through
// `onResult(index, result)`, on the calling thread, as soon as it is known
// (in the order results come, not the addresses' order). Returns when every
// address has been reported, or once `stop` says true.
void checkConnections(const std::vector<std::string>& addresses, const CheckOptions& options,
                      const std::function<void(std::size_t, CheckResult)>& onResult);

// How many attempts a check run with `requested` keeps in flight at most:
// the request, less the open files the rest of the program may need.
std::size_t usableConnections(std::size_t requested);

}  // namespace miner
