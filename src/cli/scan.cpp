#include "cli/scan.hpp"

#include <mutex>

#include "platform/power_holds.hpp"

namespace cli {

scan::MinerRows ScanReport::rows() const {
  scan::MinerRows rows;
  for (const scan::ProbeOutcome& outcome : outcomes) {
    if (outcome.row) rows.push_back(*outcome.row);
  }
  scan::sortRows(rows);
  return rows;
}

ScanReport scanAddresses(const std::vector<std::string>& addresses, const scan::ScanLimits& limits,
                         const std::function<void(std::size_t, std::size_t)>& onProgress) {
  // A machine that sleeps halfway counts the rest of the range as silent.
  platform::AwakeHold keepAwake;
  ScanReport report;
  report.outcomes.resize(addresses.size());
  std::mutex lock;
  std::size_t done = 0;   // guarded by lock
  std::size_t found = 0;  // guarded by lock
  scan::checkAndProbe(addresses, limits, [] { return false; },
                     [&](std::size_t index, scan::ProbeOutcome outcome) {
                       std::lock_guard guard(lock);
                       ++done;
                       if (outcome.row) ++found;
                       report.outcomes[index] = std::move(outcome);
                       onProgress(done, found);
                     });
  return report;
}

}  // namespace cli
