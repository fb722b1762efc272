#pragma once
// The firmware list behind the page's Batch upgrade button: the regular files
// of the working folder whose names contain ".qzv" or ".auth" in any letter
// case (firmware::hasFirmwareName), offered in the firmware picker.

#include <filesystem>
#include <string>
#include <vector>

#include "app/upgrade_view.hpp"

namespace app {

// Names of the firmware files in `folder`, in byte order: regular files only
// (not folders, links or devices) with a firmware name, letter case kept. A
// folder that cannot be listed gives none.
std::vector<std::string> firmwareFiles(const std::filesystem::path& folder);

// True for a name the firmware list could offer from the working folder: a
// regular file there whose name is a plain firmware name.
bool isOfferedFirmware(const std::string& name);

// Switches the busy overlay off, then opens the picker with the working
// folder's firmware files, or tells the operator to put firmware there.
void refresh_firmware_list(UpgradeView& ui);

}  // namespace app
