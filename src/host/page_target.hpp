#pragma once
// Which of the page targets the browser announces is the app's window. A
// browser may open pages of its own next to the app window (a welcome page,
// a page after an update, a restored tab), announced before it or after;
// the app's is the one showing the address the window was opened on. Pure;
// thread-safe.

#include <nlohmann/json.hpp>

#include <string_view>

namespace host {

// True when `targetInfo` (of Target.targetCreated or targetInfoChanged) is a
// page showing `appAddress`; an address without a path matches its form
// with "/" too, as the browser writes it.
bool isAppPageTarget(const nlohmann::json& targetInfo, std::string_view appAddress);

}  // namespace host
