#pragma once
// What makes a file name a firmware name, for the window's firmware list and
// norvyn-cli's --firmware alike: a file copied from a FAT card or named on
// Windows may be "FW.QZV", so letter case does not count. Pure; thread-safe.

#include <string>

namespace firmware {

// True for a name that contains ".qzv" or ".auth", letter case aside.
bool hasFirmwareName(const std::string& name);

}  // namespace firmware
