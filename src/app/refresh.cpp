#include "app/refresh.hpp"

#include <mutex>

#include "app/handler_failure.hpp"
#include "platform/power_holds.hpp"
#include "scan/address_range.hpp"
#include "scan/checked_scan.hpp"
#include "scan/miner_row.hpp"

namespace app {
namespace {

// The state of one scan, shared by its probes.
struct Scan {
  explicit Scan(UpgradeView& view) : ui(view) {}
  UpgradeView& ui;
  std::mutex lock;
  scan::MinerRows minerLists;  // guarded by lock
  int minerNum = 0;            // guarded by lock
};

void scanRanges(UpgradeView& ui, const std::vector<std::string>& ips) {
  ui.showButtons(false);
  ui.showText(Message::wait_scan);
  ui.openDialog();

  Scan found(ui);
  scan::checkAndProbe(
      scan::expandRanges(ips), scan::ScanLimits{}, [&ui] { return ui.gone(); },
      [&found](std::size_t, scan::ProbeOutcome outcome) {
        if (!outcome.row) return;
        // The count push waits for the browser while holding the
        // lock, so the counts the operator sees never overlap and
        // rise one by one.
        std::lock_guard guard(found.lock);
        ++found.minerNum;
        found.minerLists.push_back(std::move(*outcome.row));
        found.ui.showFoundCount(found.minerNum);
      });
  if (ui.gone()) return;

  scan::sortRows(found.minerLists);
  ui.showRows(found.minerLists);
  ui.showButtons(true);
  ui.showScanTotal(found.minerNum);
}

}  // namespace

void refresh(UpgradeView& ui, const std::vector<std::string>& ips) {
  platform::AwakeHold keepAwake;  // a scan cut by sleep reports the farm's miners as silent
  if (ips.empty()) {
    ui.showButtons(true);
    ui.showText(Message::add_ip);
    ui.openDialog();
    return;
  }
  try {
    scanRanges(ui, ips);
  } catch (...) {
    // The dialog has no buttons while a scan runs: without them the operator
    // could never close it. The call itself fails with the reason.
    showButtonsAfterFailure(ui);
    throw;
  }
}

}  // namespace app
