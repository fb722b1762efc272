#pragma once
// Runs a test in a fresh, empty working folder of its own, named after the
// test and the process, and returns to the previous one afterwards. The page handlers work on
// the process's current folder, as norvyn does on the operator's machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_folder.hpp"

namespace testing_support {

class WorkingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = testFolder(std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }

  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

}  // namespace testing_support
