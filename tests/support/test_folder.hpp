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

// testFolder(name), emptied of an earlier run's files and made anew.
inline std::filesystem::path freshTestFolder(const std::string& name) {
  const std::filesystem::path folder = testFolder(name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace testing_support
