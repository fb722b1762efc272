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
// accepts.
//
// Addresses on a link of this machine's are paced to what its neighbour
// table holds (check_pacing.hpp): an attempt there ends as unreachable as soon
// as the system reports that nobody answered the address's resolution, and
// one that runs out of time without the address ever resolving is tried
// again more gently before it counts as no answer. Where a proxy carries the probe's requests for
// an address, the probe never connects to the miner itself, and neither does the check: such an
// address goes on to the probe untried. The connection is closed as soon as it is made; the probe
// opens its own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "miner/check_pacing.hpp"
#include "miner/queries.hpp"
#include "text/ipv4.hpp"

namespace miner {

// Attempts in flight by default. Chosen by measurement (bench/run.sh, the
// "silent addresses" section): a /20 with 3,840 silent addresses behind a
// gateway settles in one round of the limit. Addresses on the link are held
// to fewer, by the neighbour table.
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

// What a check run found beyond each address's result.
struct CheckSummary {
  std::size_t onLink = 0;          // addresses on a link of this machine's
  std::size_t neighbourLimit = 0;  // the neighbour table's limit, where any were
  bool limitReported = false;      // the system told the limit (else assumed)
  std::size_t linkAtOnce = 0;      // the most attempts on the link in flight at once
  std::size_t tableOverflows = 0;  // entries the table refused during the run
  std::size_t unvouched = 0;       // no answer after every try, never resolved
};

// Checks every address of `addresses` and reports each one's result through
// `onResult(index, result)`, on the calling thread, as soon as it is known
// (in the order results come, not the addresses' order). Returns when every
// address has been reported, or once `stop` says true. No address (a text
// that is no canonical dotted address, which the probe's HTTP client
// refuses) goes on untried.
CheckSummary checkConnections(const std::vector<std::optional<text::Ipv4>>& addresses,
                              const CheckOptions& options,
                              const std::function<void(std::size_t, CheckResult)>& onResult);

// The same for address texts, each read by the canonical rules.
CheckSummary checkConnections(const std::vector<std::string>& addresses,
                              const CheckOptions& options,
                              const std::function<void(std::size_t, CheckResult)>& onResult);

// How an attempt whose connect failed with the system's error `systemError`
// (errno; a Winsock error on Windows) ends: a shortage of this machine's is
// tried again later, never taken for the host's answer.
AttemptEnd attemptEndFor(int systemError);

// Attempts on the link to keep in flight for a neighbour table of `limit`
// entries: the rest is left to the machine's other neighbours, among them
// the miners just found.
std::size_t linkAttemptsFor(std::size_t limit);

// How many attempts a check run with `requested` keeps in flight at most:
// the request, less the open files the rest of the program may need.
std::size_t usableConnections(std::size_t requested);

}  // namespace miner
