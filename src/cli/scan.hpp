#pragma once
// The command-line scan: every address probed by the window's own probe
// (app/probe.hpp), at most `probes` at a time, the rows sorted by the
// window's order.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/miner_row.hpp"

namespace cli {

// Probes every address of `addresses` and returns the sorted rows of the
// miners that answered. `onProgress(probed, found)` is called after each
// probe, one call at a time.
app::MinerRows scanAddresses(const std::vector<std::string>& addresses, std::size_t probes,
                       const std::function<void(std::size_t, std::size_t)>& onProgress);

}  // namespace cli
