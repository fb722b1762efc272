#pragma once
// The page's upgrade view as the handlers see it: the tips dialog, the miner
// table, the busy overlay and the firmware picker, each changed by one named
// operation. PageView (page_view.hpp) carries them to the page as the
// expressions the page expects; tests record them.
//
// Display texts are message keys of the page's catalogue: native code holds
// no display text of its own, and the page translates a key in the language
// chosen when the text arrives.
//
// Every operation waits for the page to take it and ignores what the page
// answers; operations of one handler take effect in the order made.
// Implementations are thread-safe: a scan's probes push counts at once.

#include <string>
#include <string_view>
#include <vector>

#include "scan/miner_row.hpp"

namespace app {

// The catalogue keys that native code shows.
enum class Message {
  wait_scan,
  add_ip,
  scan_over,
  put_firmware,
  wait_upgrade,
  upgrade_completed,
  firmware_type_err,
};

std::string_view keyOf(Message message);

// Where one miner of a batch stands, as its row in the miner table shows it
// until the next scan replaces the rows.
enum class UpgradeOutcome {
  waiting,    // ticked for the batch, not reached yet
  uploading,  // its upload is under way
  upgraded,   // it took the firmware
  failed,     // the device client gave an error
};

std::string_view keyOf(UpgradeOutcome outcome);

// A miner whose upload failed, with the device client's error text.
struct FailedMiner {
  std::string ip;
  std::string reason;
};

class UpgradeView {
 public:
  virtual ~UpgradeView() = default;

  // The dialog's Cancel and Confirm buttons; while hidden the operator
  // cannot close the dialog.
  virtual void showButtons(bool shown) = 0;
  // The dialog's text becomes `message`.
  virtual void showText(Message message) = 0;
  // The dialog's text becomes the found-miner count of a running scan.
  virtual void showFoundCount(int found) = 0;
  // The dialog's text becomes the end of a scan with its total.
  virtual void showScanTotal(int found) = 0;
  // The dialog's text becomes `head` with the upgrade counts so far.
  virtual void showUpgradeCounts(Message head, int succeeded, int failed) = 0;
  // Opens the dialog.
  virtual void openDialog() = 0;
  // The rows of `ips` show that they wait for their upload.
  virtual void showUpgradeWaiting(const std::vector<std::string>& ips) = 0;
  // The row of `ip` shows `outcome`; `reason` is the failure's text.
  virtual void showUpgradeOutcome(const std::string& ip, UpgradeOutcome outcome,
                                  const std::string& reason) = 0;
  // The batch's failed miners and the run's log (empty: none), listed
  // below the dialog's text once its buttons show, with the means to tick
  // exactly those miners for another batch.
  virtual void showFailedMiners(const std::vector<FailedMiner>& failed,
                                const std::string& logPath) = 0;
  // The miner table's rows, replaced whole; no rows shows the empty table.
  virtual void showRows(const scan::MinerRows& rows) = 0;
  // Lowers the busy overlay.
  virtual void lowerOverlay() = 0;
  // Opens the firmware picker on `names`.
  virtual void offerFirmware(const std::vector<std::string>& names) = 0;
  // Tells the operator to put firmware next to the program, in the dialog.
  virtual void askForFirmware() = 0;
  // The side panel's range list becomes `entries`, one card each, in order.
  virtual void showRanges(const std::vector<std::string>& entries) = 0;

  // The window is gone: handlers start no new work.
  virtual bool gone() const = 0;
};

// The names under which the page calls its three functions.
inline constexpr char kUpgradeFunction[] = "upgrade_firmware_func";
inline constexpr char kRefreshFunction[] = "refresh_click_func";
inline constexpr char kFirmwareListFunction[] = "refresh_firmware_list_func";

}  // namespace app
