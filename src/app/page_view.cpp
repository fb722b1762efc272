#include "app/page_view.hpp"

#include <nlohmann/json.hpp>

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

void PageView::showRows(const MinerRows& rows) {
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

}  // namespace app
