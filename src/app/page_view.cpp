#include "app/page_view.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "app/view_expression.hpp"

namespace app {

std::string_view keyOf(Message message) {
  switch (message) {
    case Message::wait_scan:
      return "wait_scan";
    case Message::add_ip:
      return "add_ip";
    case Message::scan_over:
      return "scan_over";
    case Message::put_firmware:
      return "put_firmware";
    case Message::wait_upgrade:
      return "wait_upgrade";
    case Message::upgrade_completed:
      return "upgrade_completed";
    case Message::firmware_type_err:
      return "firmware_type_err";
  }
  return "";
}

std::string_view keyOf(UpgradeOutcome outcome) {
  switch (outcome) {
    case UpgradeOutcome::waiting:
      return "waiting";
    case UpgradeOutcome::uploading:
      return "uploading";
    case UpgradeOutcome::upgraded:
      return "upgraded";
    case UpgradeOutcome::failed:
      return "failed";
  }
  return "";
}

void PageView::push(std::string expression) { (void)page_.push(std::move(expression)); }

void PageView::showButtons(bool shown) {
  push(assign("dialogButtonVisible", shown ? "true" : "false"));
}

void PageView::showText(Message message) { push(app::showText(keyOf(message))); }

void PageView::showFoundCount(int found) {
  // Two blanks after the equals sign: the text the page has always been sent.
  push(std::string(kView) + ".dialog_text =  " + translated("scan_miner_num") + "+\"" +
       std::to_string(found) + "\"");
}

void PageView::showScanTotal(int found) {
  push(app::showText(keyOf(Message::scan_over)) + "+\"(" + std::to_string(found) + ")\"");
}

void PageView::showUpgradeCounts(Message head, int succeeded, int failed) {
  push(app::showText(keyOf(head)) + "+\", \"+" + translated("upgrade_success") + "+\"(" +
       std::to_string(succeeded) + "), \"+" + translated("upgrade_fail") + "+\"(" +
       std::to_string(failed) + ")\"");
}

void PageView::openDialog() { push(assign("dialogVisible", "true")); }

// The outcomes are calls of the view's methods rather than fields: a batch of
// a thousand miners sends thousands of them, and each must reach its one row
// as it comes, not only the last of those assigned between two redraws.
void PageView::showUpgradeWaiting(const std::vector<std::string>& ips) {
  push(std::string(kView) + ".upgrade_waiting(" + scriptLiteral(nlohmann::ordered_json(ips)) + ")");
}

void PageView::showUpgradeOutcome(const std::string& ip, UpgradeOutcome outcome,
                                  const std::string& reason) {
  push(std::string(kView) + ".upgrade_outcome(" + stringLiteral(ip) + "," +
       stringLiteral(keyOf(outcome)) + "," + stringLiteral(reason) + ")");
}

void PageView::showFailedMiners(const std::vector<FailedMiner>& failed,
                                const std::string& logPath) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FailedMiner& miner : failed) {
    list.push_back({{"ip", miner.ip}, {"reason", miner.reason}});
  }
  push(assign("failed_miners", scriptLiteral(list)) + ";" +
       assign("log_path", stringLiteral(logPath)));
}

void PageView::showRows(const scan::MinerRows& rows) {
  push(std::string(kView) + ".tableData=" + rowsLiteral(rows));
}

void PageView::lowerOverlay() { push(assign("overlay", "false")); }

void PageView::offerFirmware(const std::vector<std::string>& names) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& name : names) list.push_back({{"firmware_name", name}});
  push(std::string(kView) + ".firmware_file_list = " + scriptLiteral(list) + ";" +
       assign("firmware_file_select", "true"));
}

void PageView::askForFirmware() {
  push(app::showText(keyOf(Message::put_firmware)) + ";" + assign("dialogVisible", "true"));
}

void PageView::showRanges(const std::vector<std::string>& entries) {
  push(assign("items", scriptLiteral(nlohmann::ordered_json(entries))));
}

bool PageView::waitForView(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  // The page looks for the view itself, so that one evaluation covers the
  // whole wait; before the page's scripts have run, the path throws.
  const std::string expression =
      "new Promise((resolve) => { const until = Date.now() + " + std::to_string(limit.count()) +
      "; const look = () => { let view = null; try { view = " + std::string(kView) +
      "; } catch (e) {} if (view) resolve(true); else if (Date.now() > until) resolve(false);"
      " else setTimeout(look, 20); }; look(); })";
  for (;;) {
    auto mounted = page_.evaluate(expression);
    if (mounted && mounted->is_boolean()) return mounted->get<bool>();
    // The document being replaced while it waited (the first load, or a
    // renderer brought back) ends the evaluation: look again in the new one.
    if (page_.gone() || Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace app
