#pragma once
// The upgrade view in the browser window: each operation is one evaluated
// expression that assigns fields of the page's upgrade view through the one
// path "window.miner_app.$children[0].upgradeComponent", the only place in
// native code that writes such expressions. Texts are built in the page by
// its translation function from message keys; every text from outside (file
// names, values read from miners) enters only as a JSON string literal, and
// numbers only in decimal (see view_expression.hpp).
//
// Thread-safe as far as the page is.

#include <chrono>

#include "app/upgrade_view.hpp"
#include "host/page.hpp"

namespace app {

class PageView final : public UpgradeView {
 public:
  explicit PageView(host::Page& page) : page_(page) {}

  void showButtons(bool shown) override;
  void showText(Message message) override;
  void showFoundCount(int found) override;
  void showScanTotal(int found) override;
  void showUpgradeCounts(Message head, int succeeded, int failed) override;
  void openDialog() override;
  void showUpgradeWaiting(const std::vector<std::string>& ips) override;
  void showUpgradeOutcome(const std::string& ip, UpgradeOutcome outcome,
                          const std::string& reason) override;
  void showFailedMiners(const std::vector<FailedMiner>& failed,
                        const std::string& logPath) override;
  void showRows(const scan::MinerRows& rows) override;
  void lowerOverlay() override;
  void offerFirmware(const std::vector<std::string>& names) override;
  void askForFirmware() override;
  void showRanges(const std::vector<std::string>& entries) override;
  bool gone() const override { return page_.gone(); }

  // Waits until the page has mounted the upgrade view, so that operations
  // reach it; false when it did not within `limit` or the window went.
  bool waitForView(std::chrono::milliseconds limit);

 private:
  void push(std::string expression);
  host::Page& page_;
};

}  // namespace app
