#include "app/firmware_list.hpp"

#include <algorithm>
#include <system_error>

#include "app/handler_failure.hpp"
#include "firmware/firmware_name.hpp"
#include "platform/paths.hpp"
#include "platform/utf8_path.hpp"

namespace app {

std::vector<std::string> firmwareFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    // symlink_status: a link to a firmware file is not itself a regular file.
    std::error_code statusError;
    auto status = it->symlink_status(statusError);
    if (statusError || !std::filesystem::is_regular_file(status)) continue;
    std::string name = platform::utf8FromPath(it->path().filename());
    if (firmware::hasFirmwareName(name)) names.push_back(std::move(name));
  }
  if (ec) return {};
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void offerFirmware(UpgradeView& ui) {
  std::vector<std::string> names = firmwareFiles(".");
  ui.lowerOverlay();
  if (names.empty()) {
    ui.askForFirmware();
    return;
  }
  ui.offerFirmware(names);
}

}  // namespace

bool isOfferedFirmware(const std::string& name) {
  if (!platform::isPlainFileName(name) || !firmware::hasFirmwareName(name)) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::symlink_status(platform::pathFromUtf8("./" + name), ec));
}

void refresh_firmware_list(UpgradeView& ui) {
  try {
    offerFirmware(ui);
  } catch (...) {
    // The page raised the busy overlay before this call; left up, it would
    // cover the page for good. The call itself fails with the reason.
    lowerOverlayAfterFailure(ui);
    throw;
  }
}

}  // namespace app
