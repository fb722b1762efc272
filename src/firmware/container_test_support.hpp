#pragma once
// What the container tests of both platforms build their files from.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "container_writer.hpp"
#include "test_folder.hpp"

namespace firmware::container_tests {

// Bytes that differ from position to position, so that an image cut or
// shifted by even one byte compares unequal.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

inline fixtures::ContainerItem item(std::string chip, std::string board, std::string miner, std::string image) {
  return {.chip = std::move(chip),
          .board = std::move(board),
          .miner = std::move(miner),
          .image = std::move(image)};
}

template <class F>
fixtures::ContainerItem with(fixtures::ContainerItem it, F change) {
  change(it);
  return it;
}

inline std::string build(std::vector<fixtures::ContainerItem> items, fixtures::HeaderFields header = {},
                  std::string trailer = "") {
  return fixtures::buildContainer(
      {.items = std::move(items), .header = header, .trailer = std::move(trailer)});
}

inline std::filesystem::path freshDir() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = testing_support::testFolder("container_test") / test->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace firmware::container_tests
