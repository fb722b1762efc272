#include "platform/connect_errors.hpp"

#include <cerrno>

namespace platform {

ConnectFailure classifyConnectError(int code) {
  switch (code) {
    case ECONNREFUSED:
    case ECONNRESET:
      return ConnectFailure::refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return ConnectFailure::unreachable;
    case ETIMEDOUT:
      return ConnectFailure::noAnswer;
    // A full neighbour table gives ENOBUFS at once; the others are this
    // machine's own descriptors, memory and ephemeral ports.
    case ENOBUFS:
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EADDRNOTAVAIL:
    case EADDRINUSE:
      return ConnectFailure::localShortage;
    default:
      return ConnectFailure::other;
  }
}

}  // namespace platform
