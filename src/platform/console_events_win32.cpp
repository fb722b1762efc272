#include "platform/console_events.hpp"

#include <windows.h>

namespace platform {

EndRequest endRequestOfConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once the handler returns, or about 5 s
      // after the event, whichever comes first.
      return EndRequest::atOnce;
    default:  // CTRL_C_EVENT, CTRL_BREAK_EVENT
      return EndRequest::stop;
  }
}

}  // namespace platform
