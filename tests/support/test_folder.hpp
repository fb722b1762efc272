#pragma once
// Where a test keeps its files: below gtest's temporary folder, named for
// the test and the process id. Two runs of the same test at once (CTest's
// processes, or two checkouts tested on one machine) then never clear or
// remove each other's folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process_id.hpp"

namespace testing_support {

inline std::filesystem::path testFolder(const std::string& name) {
  return std::filesystem::path(::testing::TempDir()) /
         (name + "-" + std::to_string(platform::processId()));
}

}  // namespace testing_support
