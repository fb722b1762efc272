/*
 * Counts the entries of /proc/self/fd, one per open descriptor.
 */
#include "open_files.hpp"

#include <filesystem>

namespace testing_support {

std::size_t openFiles() {
  std::size_t n = 0;
  // The iterator's own descriptor is counted too, in each call alike.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
       it != std::filesystem::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

}  // namespace testing_support
