#include "platform/connect_errors.hpp"

#include <gtest/gtest.h>

#include <winsock2.h>

namespace platform {
namespace {

// What each Winsock error of a failed connect says about its address. A
// local shortage must never read as the host's answer: the check tries the
// address again instead of settling it.
TEST(ConnectErrors, EachWinsockErrorHasItsMeaning) {
  const struct {
    int code;
    ConnectFailure meaning;
  } cases[] = {
      {WSAECONNREFUSED, ConnectFailure::refused},
      {WSAECONNRESET, ConnectFailure::refused},
      {WSAEHOSTUNREACH, ConnectFailure::unreachable},
      {WSAENETUNREACH, ConnectFailure::unreachable},
      {WSAEHOSTDOWN, ConnectFailure::unreachable},
      {WSAENETDOWN, ConnectFailure::unreachable},
      {WSAETIMEDOUT, ConnectFailure::noAnswer},
      {WSAENOBUFS, ConnectFailure::localShortage},
      {WSAEMFILE, ConnectFailure::localShortage},
      {WSAEADDRNOTAVAIL, ConnectFailure::localShortage},
      {WSAEADDRINUSE, ConnectFailure::localShortage},
      {WSA_NOT_ENOUGH_MEMORY, ConnectFailure::localShortage},
      {WSAEACCES, ConnectFailure::other},
      {0, ConnectFailure::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyConnectError(c.code), c.meaning) << "error " << c.code;
  }
}

}  // namespace
}  // namespace platform
