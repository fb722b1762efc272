// The way from one run's Scan to the next run's range cards.

#include "app/range_cards.hpp"

#include <gtest/gtest.h>

#include "file_contents.hpp"
#include "recording_view.hpp"
#include "scan/saved_ranges.hpp"
#include "working_folder.hpp"
#ifndef _WIN32
#include "scoped_env.hpp"
#endif

namespace app {
namespace {

using RangeCardsTest = testing_support::WorkingFolderTest;

#ifndef _WIN32
TEST_F(RangeCardsTest, AScanSavesTheListAndTheNextStartShowsIt) {
  testing_support::ScopedEnv state("XDG_STATE_HOME", folder_.string());
  testing_support::RecordingView first;
  showSavedRanges(first);
  EXPECT_TRUE(first.calls().empty()) << "nothing saved yet, nothing to show";

  scan::rememberRanges({"10.0.0.5~10.0.0.9", "10.0.0.1~10.0.0.1"});
  EXPECT_EQ(testing_support::fileContents(folder_ / "norvyn" / "ranges.json"),
            scan::savedRangesText({"10.0.0.5~10.0.0.9", "10.0.0.1~10.0.0.1"}));
  testing_support::RecordingView next;
  showSavedRanges(next);
  EXPECT_EQ(next.calls(),
            std::vector<std::string>{"showRanges(10.0.0.5~10.0.0.9 10.0.0.1~10.0.0.1)"});
  EXPECT_EQ(scan::savedRanges(),
            (std::vector<std::string>{"10.0.0.5~10.0.0.9", "10.0.0.1~10.0.0.1"}));

  // A Scan of no entries saves an empty list: the next start shows none.
  scan::rememberRanges({});
  testing_support::RecordingView emptied;
  showSavedRanges(emptied);
  EXPECT_TRUE(emptied.calls().empty());
}
#endif

}  // namespace
}  // namespace app
