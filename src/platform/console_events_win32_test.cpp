#include "platform/console_events.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

// The console's close, log-off and shut-down leave the process about 5 s:
// an upgrade cuts its uploads and says so in its journal rather than
// being ended halfway through finishing them. Ctrl-C and Ctrl-Break leave
// it the time it needs.
TEST(ConsoleEventsTest, CloseLogOffAndShutDownEndAtOnce) {
  const struct {
    DWORD event;
    EndRequest request;
  } cases[] = {
      {CTRL_C_EVENT, EndRequest::stop},
      {CTRL_BREAK_EVENT, EndRequest::stop},
      {CTRL_CLOSE_EVENT, EndRequest::atOnce},
      {CTRL_LOGOFF_EVENT, EndRequest::atOnce},
      {CTRL_SHUTDOWN_EVENT, EndRequest::atOnce},
  };
  for (const auto& c : cases) EXPECT_EQ(endRequestOfConsoleEvent(c.event), c.request) << c.event;
}

}  // namespace
}  // namespace platform
