#pragma once
// The network scan behind the page's Scan button: expand the range entries,
// check and probe every address (checked_scan.hpp: connection checks in
// bulk, at most 50 probes at once), and show the miners that answer in the
// miner table, with the running and final counts in the tips dialog.

#include <string>
#include <vector>

#include "app/upgrade_view.hpp"
#include "scan/checked_scan.hpp"

namespace app {

// Runs one scan to its end; returns after its last push to the page. Once the
// window is gone it starts no further probe and pushes nothing more.
void refresh(UpgradeView& ui, const std::vector<std::string>& ips);

}  // namespace app
