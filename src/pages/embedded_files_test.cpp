/*
 * Walks the page build's output folder and compares each regular file with its embedded copy, by
 * path and by bytes.
 */
#include "pages/embedded_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "file_contents.hpp"

namespace pages {
namespace {

// Every file of the page build is embedded byte for byte under its path.
TEST(EmbeddedFilesTest, MatchesThePageBuildOutputFolder) {
  std::filesystem::path dist = NORVYN_WEB_DIST;
  std::size_t onDisk = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++onDisk;
    std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    auto files = embeddedFiles();
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const EmbeddedFile& f) { return f.path == path; });
    ASSERT_NE(it, files.end()) << path;
    EXPECT_EQ(it->contents, testing_support::fileContents(entry.path())) << path;
  }
  // The loop finds files missing from the program; equal counts also rule out embedded files that
  // are no longer in the folder.
  EXPECT_EQ(embeddedFiles().size(), onDisk);
  // Keeps an empty or nearly empty folder from passing.
  EXPECT_GE(onDisk, 9u);
}

}  // namespace
}  // namespace pages
