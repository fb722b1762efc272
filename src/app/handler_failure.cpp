#include "app/handler_failure.hpp"

namespace app {

void showButtonsAfterFailure(UpgradeView& ui) noexcept {
  try {
    ui.showButtons(true);
  } catch (...) {
  }
}

void lowerOverlayAfterFailure(UpgradeView& ui) noexcept {
  try {
    ui.lowerOverlay();
  } catch (...) {
  }
}

}  // namespace app
