#pragma once
// A stand-in for the upgrade view that records every operation a handler
// makes, in order, as a short text ("showButtons(false)",
// "showText(wait_scan)", "showFoundCount(3)", "showRows(127.0.0.1 ...)",
// "showUpgradeOutcome(127.0.0.1, failed, REASON)").
// It can also fail as a broken library or an exhausted machine would: throw
// from the first operation whose record holds a given piece. Thread-safe.

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/upgrade_view.hpp"

namespace testing_support {

class RecordingView : public app::UpgradeView {
 public:
  void showButtons(bool shown) override {
    record(std::string("showButtons(") + (shown ? "true" : "false") + ")");
  }
  void showText(app::Message m) override { record("showText(" + std::string(app::keyOf(m)) + ")"); }
  void showFoundCount(int found) override {
    record("showFoundCount(" + std::to_string(found) + ")");
  }
  void showScanTotal(int found) override { record("showScanTotal(" + std::to_string(found) + ")"); }
  void showUpgradeCounts(app::Message head, int succeeded, int failed) override {
    record("showUpgradeCounts(" + std::string(app::keyOf(head)) + ", " + std::to_string(succeeded) +
           ", " + std::to_string(failed) + ")");
  }
  void openDialog() override { record("openDialog()"); }
  void showUpgradeWaiting(const std::vector<std::string>& ips) override {
    std::string text = "showUpgradeWaiting(";
    for (std::size_t i = 0; i < ips.size(); ++i) text += (i ? " " : "") + ips[i];
    record(text + ")");
  }
  void showUpgradeOutcome(const std::string& ip, app::UpgradeOutcome outcome,
                          const std::string& reason) override {
    record("showUpgradeOutcome(" + ip + ", " + std::string(app::keyOf(outcome)) +
           (reason.empty() ? "" : ", " + reason) + ")");
  }
  void showFailedMiners(const std::vector<app::FailedMiner>& failed,
                        const std::string& logPath) override {
    std::string text = "showFailedMiners(";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      text += (i ? " | " : "") + failed[i].ip + ": " + failed[i].reason;
    }
    record(text + "; log " + logPath + ")");
  }
  void showRows(const scan::MinerRows& rows) override {
    std::string text = "showRows(";
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? " " : "") + rows[i].Ip;
    {
      std::lock_guard lock(mutex_);
      lastRows_ = rows;
    }
    record(text + ")");
  }
  void lowerOverlay() override { record("lowerOverlay()"); }
  void offerFirmware(const std::vector<std::string>& names) override {
    std::string text = "offerFirmware(";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? "|" : "") + names[i];
    record(text + ")");
  }
  void askForFirmware() override { record("askForFirmware()"); }
  void showRanges(const std::vector<std::string>& entries) override {
    std::string text = "showRanges(";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? " " : "") + entries[i];
    record(text + ")");
  }
  bool gone() const override { return gone_; }

  // From now on the window counts as gone.
  void setGone() { gone_ = true; }

  // The next operation whose record contains `piece` is recorded and then
  // throws std::runtime_error("injected failure"); later ones do not.
  void throwOnce(std::string piece) {
    std::lock_guard lock(mutex_);
    throwOn_ = std::move(piece);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The rows of the last showRows, whole.
  scan::MinerRows lastRows() const {
    std::lock_guard lock(mutex_);
    return lastRows_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (throwOn_ && call.find(*throwOn_) != std::string::npos) {
      throwOn_.reset();
      throw std::runtime_error("injected failure");
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;      // guarded by mutex_
  scan::MinerRows lastRows_;             // guarded by mutex_
  std::optional<std::string> throwOn_;  // guarded by mutex_
  std::atomic<bool> gone_{false};
};

}  // namespace testing_support
