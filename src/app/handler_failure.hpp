#pragma once
// What a handler that fails half-way (an exception: memory, a thread that
// cannot start, a library error) still owes the page, so that the operator
// is never left stuck: the tips dialog's buttons, which a scan or a batch
// hides while it runs, or the busy overlay, which the page raises before
// asking for the firmware list. Each makes one attempt and never throws,
// since it runs while another exception is on its way out.

#include "app/upgrade_view.hpp"

namespace app {

void showButtonsAfterFailure(UpgradeView& ui) noexcept;

void lowerOverlayAfterFailure(UpgradeView& ui) noexcept;

}  // namespace app
