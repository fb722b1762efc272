#include "app/handler_failure.hpp"

#include "app/view_expression.hpp"

namespace app {
namespace {

void tryAssign(host::Page& ui, std::string_view field, std::string_view value) noexcept {
  try {
    (void)ui.evaluate(assign(field, value));
  } catch (...) {
  }
}

}  // namespace

void showButtonsAfterFailure(host::Page& ui) noexcept {
  tryAssign(ui, "dialogButtonVisible", "true");
}

void lowerOverlayAfterFailure(host::Page& ui) noexcept { tryAssign(ui, "overlay", "false"); }

}  // namespace app
