#include "platform/address.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/wide_text.hpp"

namespace platform::address_calls {
namespace {

// Winsock must be started once per process before the resolver is used.
void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace

bool isDottedIPv4(const std::string& host) {
  startWinsock();
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

int lookUpIPv4(const std::string& host) {
  startWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const int rc = GetAddrInfoW(widen(host).c_str(), nullptr, &hints, &found);
  if (rc == 0) FreeAddrInfoW(found);
  return rc;
}

int unknownNameCode() { return WSAHOST_NOT_FOUND; }

// The resolver's codes are Winsock's, whose texts the system gives in the
// user's language; gai_strerrorA would give them in the ANSI code page,
// from one buffer shared by every thread.
std::string lookUpErrorText(int code) { return systemErrorText(static_cast<unsigned long>(code)); }

}  // namespace platform::address_calls
