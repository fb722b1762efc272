#include "platform/connect_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

// What each error of a failed connect says about its address. A local
// shortage must never read as the host's answer: the check tries the address
// again instead of settling it.
TEST(ConnectErrors, EachErrnoHasItsMeaning) {
  const struct {
    int code;
    ConnectFailure meaning;
  } cases[] = {
      {ECONNREFUSED, ConnectFailure::refused},
      {ECONNRESET, ConnectFailure::refused},
      {EHOSTUNREACH, ConnectFailure::unreachable},
      {ENETUNREACH, ConnectFailure::unreachable},
      {EHOSTDOWN, ConnectFailure::unreachable},
      {ENETDOWN, ConnectFailure::unreachable},
      {ETIMEDOUT, ConnectFailure::noAnswer},
      {ENOBUFS, ConnectFailure::localShortage},
      {EAGAIN, ConnectFailure::localShortage},
      {ENOMEM, ConnectFailure::localShortage},
      {EMFILE, ConnectFailure::localShortage},
      {ENFILE, ConnectFailure::localShortage},
      {EADDRNOTAVAIL, ConnectFailure::localShortage},
      {EADDRINUSE, ConnectFailure::localShortage},
      {EACCES, ConnectFailure::other},
      {EPERM, ConnectFailure::other},
      {0, ConnectFailure::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyConnectError(c.code), c.meaning) << "errno " << c.code;
  }
}

}  // namespace
}  // namespace platform
