#include "app/refresh.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include "app/address_range.hpp"
#include "app/handler_failure.hpp"
#include "app/miner_row.hpp"
#include "app/probe.hpp"
#include "app/slot_queue.hpp"
#include "diagnostics/diagnostics.hpp"
#include "miner/abandon.hpp"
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
  SlotQueue slots{kProbeSlots};
};

void probe(Scan& scan, const std::string& ip) {
  std::optional<MinerRow> row = probeMiner(ip);
  if (!row) return;

  // The count push waits for the browser while holding the lock, so the
  // counts the operator sees never overlap and rise one by one.
  std::lock_guard guard(scan.lock);
  ++scan.minerNum;
  scan.minerLists.push_back(std::move(*row));
  scan.ui.showFoundCount(scan.minerNum);
}

// One probe on its own thread. Once the window is gone nobody will see its
// row, so its exchanges are abandoned instead of waiting out their limits.
// Whatever it throws ends this probe only.
void runProbe(Scan& scan, const std::string& ip) {
  miner::AbandonWhen abandon([&ui = scan.ui] { return ui.gone(); });
  try {
    probe(scan, ip);
  } catch (const std::exception& e) {
    diagnostics::errorLine("scan: the probe of " + ip + " failed: " + e.what());
  } catch (...) {
    diagnostics::errorLine("scan: the probe of " + ip + " failed");
  }
}

void scan(UpgradeView& ui, const std::vector<std::string>& ips) {
  ui.showButtons(false);
  ui.showText(Message::wait_scan);
  ui.openDialog();

  Scan scan(ui);
  {
    // One thread per probe, each started in a free slot. The thread that held
    // the slot before has given it back as its last step and is joined before
    // its handle is reused, so at most 50 probe threads exist at any moment
    // and the handles do not grow with the addresses probed.
    std::vector<std::jthread> threads(kProbeSlots);
    for (const std::string& ip : expandRanges(ips)) {
      if (ui.gone()) break;
      std::size_t slot = scan.slots.acquire();
      // The window may have gone while this address waited for its slot.
      if (ui.gone()) {
        scan.slots.release(slot);
        break;
      }
      if (threads[slot].joinable()) threads[slot].join();
      try {
        threads[slot] = std::jthread([&scan, ip, slot] {
          runProbe(scan, ip);
          scan.slots.release(slot);
        });
      } catch (const std::system_error& e) {
        // No thread to be had (the system's limit): probe here instead, so
        // the scan still covers every address, only more slowly.
        diagnostics::errorLine(std::string("scan: probing on the scan's own thread: ") + e.what());
        runProbe(scan, ip);
        scan.slots.release(slot);
      }
    }
  }  // every probe has ended here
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
