#include "app/batch_upgrade.hpp"

#include <exception>
#include <fstream>
#include <memory>
#include <thread>

#include "app/firmware_list.hpp"
#include "app/handler_failure.hpp"
#include "diagnostics/diagnostics.hpp"
#include "miner/image_cache.hpp"
#include "miner/upgrade_course.hpp"
#include "platform/power_holds.hpp"
#include "platform/utf8_path.hpp"

namespace app {
namespace {

bool canOpen(const std::string& path) {
  auto file = platform::openStdioFile(path, "rb");
  if (file) std::fclose(*file);
  return file.has_value();
}

// The suffix's reply is not judged and not counted: it, or the failure and
// an empty line, only go to the diagnostic output.
void noteIPSuffix(const Result<std::string>& reply) {
  if (!reply) diagnostics::outputLine("set miner config failed: " + reply.error().message);
  diagnostics::outputLine(reply ? *reply : std::string());
}

// The batch's images, or why the file gave none: every miner then fails
// with that reason after its model query, as each did when it read the file
// for itself.
struct Images {
  std::unique_ptr<miner::ImageCache> cache;
  Error unreadable;
};

Images openImages(const std::string& firmwarePath) {
  auto opened = miner::ImageCache::open(firmwarePath);
  if (!opened) return {nullptr, opened.error()};
  return {std::move(*opened), {}};
}

// One miner's row and counts, set as its upload ends and before its suffix
// is asked for.
class BatchSteps : public miner::UploadSteps {
 public:
  explicit BatchSteps(UpgradeView& ui) : ui_(ui) {}

  void uploadEnded(const Status& result, const miner::FirmwareImage*) override {
    if (result) {
      ++successNum;
      ui_.showUpgradeOutcome(ip, UpgradeOutcome::upgraded, "");
    } else {
      diagnostics::outputLine(result.error().message);
      // The line above is the error's text alone; whoever reads the log
      // also needs to know which miner it was.
      diagnostics::errorLine("upgrade: " + ip + " failed: " + result.error().message);
      ++failNum;
      ui_.showUpgradeOutcome(ip, UpgradeOutcome::failed, result.error().message);
      failed.push_back({ip, result.error().message});
    }
  }

  // Whatever it throws (an image too large for memory, a library error)
  // fails this miner only, like a failed upload.
  Status thrown(const std::string& at, const std::exception& e) override {
    return fail(at + ": " + e.what());
  }

  std::string ip;  // the miner under way
  int successNum = 0;
  int failNum = 0;
  std::vector<FailedMiner> failed;

 private:
  UpgradeView& ui_;
};

// Says so in the log when the file is no longer what the batch began with:
// the miners got the bytes read at the start, or nothing.
void noteChangedFirmware(miner::ImageCache& images) {
  const auto unchanged = images.unchangedOnDisk();
  if (!images.changed() && unchanged && *unchanged) return;
  diagnostics::errorLine(
      "upgrade: firmware file " + images.path() +
      (unchanged ? " changed on disk during the batch"
                 : " can no longer be read (" + unchanged.error().message + ")") +
      ": every upload sent the file as it was at the start (SHA-256 " +
      images.fingerprint().sha256 + "); miners whose image was still to be read got nothing");
}

std::string uploadReason(std::size_t miners) {
  return "Uploading firmware to " + std::to_string(miners) + (miners == 1 ? " miner" : " miners");
}

void upgradeAll(UpgradeView& ui, const std::vector<std::string>& ips,
                const std::string& firmwareName, bool checked, bool ip_suffix,
                const BatchOptions& options) {
  const std::string firmwarePath = "./" + firmwareName;
  ui.showButtons(false);
  ui.showText(Message::wait_upgrade);
  ui.openDialog();

  if (!isOfferedFirmware(firmwareName) || !canOpen(firmwarePath)) {
    ui.showButtons(true);
    ui.showText(Message::firmware_type_err);
    ui.openDialog();
    return;
  }
  // Kept to the letter, "%d" and all: whoever reads these lines matches them.
  diagnostics::outputLine(std::string("get checkbox:%d ") + (checked ? "true" : "false"));

  // A miner cut off half-way through taking its firmware may not start
  // again: the machine stays awake, and a log-off says what it would cut.
  platform::AwakeHold keepAwake;
  platform::ShutdownReasonHold sessionEnd(uploadReason(ips.size()));
  if (!ips.empty()) ui.showUpgradeWaiting(ips);
  // Read once for the whole batch: each miner gets the bytes of the file as
  // it was now, and each model's image is taken from it once.
  Images images = ips.empty() ? Images{} : openImages(firmwarePath);
  const miner::BatchUpload batch{firmwarePath, images.cache.get(), images.unreadable,
                                 checked ? miner::Configuration::keep : miner::Configuration::clear,
                                 ip_suffix};
  BatchSteps steps(ui);
  bool cut = false;
  for (const std::string& ip : ips) {
    if (ui.gone()) {
      cut = true;
      break;
    }
    ui.showUpgradeOutcome(ip, UpgradeOutcome::uploading, "");
    steps.ip = ip;
    const auto end = miner::uploadCourse(ip, batch, steps);
    if (end && end->suffix) noteIPSuffix(*end->suffix);
    ui.showUpgradeCounts(Message::wait_upgrade, steps.successNum, steps.failNum);
  }
  if (images.cache) noteChangedFirmware(*images.cache);
  images.cache.reset();  // the images are no longer needed
  if (cut) return;
  std::this_thread::sleep_for(options.finalPause);
  // Before the buttons: the list shows with them, never while the batch runs.
  if (!steps.failed.empty()) {
    const auto log = diagnostics::logPath();
    ui.showFailedMiners(steps.failed, log ? platform::utf8FromPath(*log) : std::string());
  }
  ui.showButtons(true);
  ui.showUpgradeCounts(Message::upgrade_completed, steps.successNum, steps.failNum);
}

}  // namespace

void upgrade_firmware(UpgradeView& ui, const std::vector<std::string>& ips,
                      const std::string& firmwareName, bool checked, bool ip_suffix,
                      const BatchOptions& options) {
  try {
    upgradeAll(ui, ips, firmwareName, checked, ip_suffix, options);
  } catch (...) {
    // The dialog has no buttons while a batch runs: without them the
    // operator could never close it. The call itself fails with the reason.
    showButtonsAfterFailure(ui);
    throw;
  }
}

}  // namespace app
