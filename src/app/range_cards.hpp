#pragma once
// The side panel's range cards at start: the list the last Scan saved
// (scan/saved_ranges.hpp), shown once the view is there.

#include "app/upgrade_view.hpp"

namespace app {

// Shows the saved list as range cards; nothing is pushed when there is none.
void showSavedRanges(UpgradeView& view);

}  // namespace app
