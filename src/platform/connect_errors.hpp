#pragma once
// What a failed TCP connection attempt says about the address it was aimed
// at. The system's error numbers differ (errno, Winsock's WSAE...), the
// meanings do not.

namespace platform {

enum class ConnectFailure {
  refused,        // the host is there and nothing listens on the port
  unreachable,    // no route, or the host did not resolve on its segment
  noAnswer,       // the system gave up waiting for the host
  localShortage,  // this machine ran out of something (neighbour entries,
                  // buffers, ports, descriptors): says nothing about the host
  other,
};

// The meaning of `code`, a socket error as the system reports it (errno on
// POSIX, WSAGetLastError on Windows). Pure; thread-safe.
ConnectFailure classifyConnectError(int code);

}  // namespace platform
