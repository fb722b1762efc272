#include "platform/connect_errors.hpp"

#include <winsock2.h>

namespace platform {

ConnectFailure classifyConnectError(int code) {
  switch (code) {
    case WSAECONNREFUSED:
    case WSAECONNRESET:
      return ConnectFailure::refused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN:
      return ConnectFailure::unreachable;
    case WSAETIMEDOUT:
      return ConnectFailure::noAnswer;
    // Windows' neighbour cache and its ephemeral ports run out as Linux's do.
    case WSAENOBUFS:
    case WSAEMFILE:
    case WSAEADDRNOTAVAIL:
    case WSAEADDRINUSE:
    case WSA_NOT_ENOUGH_MEMORY:
      return ConnectFailure::localShortage;
    default:
      return ConnectFailure::other;
  }
}

}  // namespace platform
