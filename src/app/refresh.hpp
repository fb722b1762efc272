#pragma once
// The network scan behind the page's Scan button: expand the range entries,
// probe every address with at most 50 probes at once, and show the miners
// that answer in the miner table, with the running and final counts in the
// tips dialog.

#include <cstddef>
#include <string>
#include <vector>

#include "app/upgrade_view.hpp"

namespace app {

inline constexpr std::size_t kProbeSlots = 50;

// Runs one scan to its end; returns after its last push to the page. Once the
// window is gone it starts no further probe and pushes nothing more.
void refresh(UpgradeView& ui, const std::vector<std::string>& ips);

}  // namespace app
