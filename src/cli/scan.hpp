#pragma once
// The command-line scan: every address checked and probed on the window's
// own path (app/checked_scan.hpp), the rows sorted by the window's order,
// and what was found at every address.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "scan/checked_scan.hpp"
#include "scan/miner_row.hpp"

namespace cli {

struct ScanReport {
  std::vector<scan::ProbeOutcome> outcomes;  // one per address, in the order given

  // The miners' rows, sorted as the window sorts them.
  scan::MinerRows rows() const;
};

// Checks and probes every address of `addresses`, holding the machine
// awake meanwhile. `onProgress(done, found)` is called once for each address
// as its outcome arrives, one call at a time, under the scan's lock: it must
// not wait (for a terminal, say).
ScanReport scanAddresses(const std::vector<std::string>& addresses, const scan::ScanLimits& limits,
                         const std::function<void(std::size_t, std::size_t)>& onProgress);

}  // namespace cli
