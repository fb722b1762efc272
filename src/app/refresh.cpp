#include "app/refresh.hpp"

#include <mutex>

#include "app/address_range.hpp"
#include "app/checked_scan.hpp"
#include "app/handler_failure.hpp"
#include "app/miner_row.hpp"
#include "platform/power_holds.hpp"

namespace app {
namespace {

// The state of one scan, shared by its probes.
struct Scan {
  explicit Scan(UpgradeView& view) : ui(view) {}
  UpgradeView& ui;
  std::mutex lock;
  MinerRows minerLists;  // guarded by lock
  int minerNum = 0;      // guarded by lock
};

void scan(UpgradeView& ui, const std::vector<std::string>& ips) {
  ui.showButtons(false);
  ui.showText(Message::wait_scan);
  ui.openDialog();

  Scan scan(ui);
  checkAndProbe(expandRanges(ips), ScanLimits{}, [&ui] { return ui.gone(); },
                [&scan](std::size_t, ProbeOutcome outcome) {
                  if (!outcome.row) return;
                  // The count push waits for the browser while holding the
                  // lock, so the counts the operator sees never overlap and
                  // rise one by one.
                  std::lock_guard guard(scan.lock);
                  ++scan.minerNum;
                  scan.minerLists.push_back(std::move(*outcome.row));
                  scan.ui.showFoundCount(scan.minerNum);
                });
  if (ui.gone()) return;

  sortRows(scan.minerLists);
  ui.showRows(scan.minerLists);
  ui.showButtons(true);
  ui.showScanTotal(scan.minerNum);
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
    scan(ui, ips);
  } catch (...) {
    // The dialog has no buttons while a scan runs: without them the operator
    // could never close it. The call itself fails with the reason.
    showButtonsAfterFailure(ui);
    throw;
  }
}

}  // namespace app
