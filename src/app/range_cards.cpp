#include "app/range_cards.hpp"

#include "scan/saved_ranges.hpp"

namespace app {

void showSavedRanges(UpgradeView& view) {
  const std::vector<std::string> entries = scan::savedRanges();
  if (!entries.empty()) view.showRanges(entries);
}

}  // namespace app
