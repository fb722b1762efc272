#pragma once
// A failure the operator must see, for a program that may have no console:
// on Windows a message box with an error icon, which waits for its OK; on
// Linux the program is started from a shell or a launcher that keeps its
// standard error, so nothing is shown. Texts are UTF-8. Thread-safe.

#include <string>

namespace platform {

void showFailure(const std::string& title, const std::string& text);

}  // namespace platform
