#pragma once
// Windows only: which end request each of the console's control events is
// (platform/termination.hpp). Kept apart so that its test can name it.

#include "platform/termination.hpp"

namespace platform {

// CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT are an end at
// once; Ctrl-C and Ctrl-Break a stop.
EndRequest endRequestOfConsoleEvent(unsigned long event);

}  // namespace platform
