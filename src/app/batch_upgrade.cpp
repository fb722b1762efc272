#include "app/batch_upgrade.hpp"

#include <cstdio>
#include <fstream>
#include <thread>

#include "app/firmware_list.hpp"
#include "app/view_expression.hpp"
#include "miner/queries.hpp"
#include "miner/upgrade.hpp"

namespace app {
namespace {

void printLine(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string countsText(std::string_view head, int successNum, int failNum) {
  return showText(head) + "+\", \"+" + translated("upgrade_success") + "+\"(" +
         std::to_string(successNum) + "), \"+" + translated("upgrade_fail") + "+\"(" +
         std::to_string(failNum) + ")\"";
}

bool canOpen(const std::string& path) { return std::ifstream(path, std::ios::binary).is_open(); }

}  // namespace

void upgrade_firmware(host::Page& ui, const std::vector<std::string>& ips,
                      const std::string& firmwareName, bool checked, bool ip_suffix,
                      const BatchOptions& options) {
  const std::string firmwarePath = "./" + firmwareName;
  ui.evaluate(assign("dialogButtonVisible", "false"));
  ui.evaluate(showText("wait_upgrade"));
  ui.evaluate(assign("dialogVisible", "true"));

  if (!isOfferedFirmware(firmwareName) || !canOpen(firmwarePath)) {
    ui.evaluate(assign("dialogButtonVisible", "true"));
    ui.evaluate(showText("firmware_type_err"));
    ui.evaluate(assign("dialogVisible", "true"));
    return;
  }
  printLine(std::string("get checkbox:%d ") + (checked ? "true" : "false"));

  int successNum = 0;
  int failNum = 0;
  for (const std::string& ip : ips) {
    if (ui.gone()) return;
    Status result = checked ? miner::Upgrade(ip, firmwarePath) : miner::UpgradeClear(ip, firmwarePath);
    if (result) {
      ++successNum;
    } else {
      printLine(result.error().message);
      ++failNum;
    }
    if (checked && ip_suffix) miner::SetUserIPSuffix(ip);
    ui.evaluate(countsText("wait_upgrade", successNum, failNum));
  }
  std::this_thread::sleep_for(options.finalPause);
  ui.evaluate(assign("dialogButtonVisible", "true"));
  ui.evaluate(countsText("upgrade_completed", successNum, failNum));
}

}  // namespace app
