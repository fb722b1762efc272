#include "platform/address.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace platform {
namespace {

// Winsock must be started once per process before the resolver is used.
bool startWinsock() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

}  // namespace

Status checkIPv4(const std::string& host) {
  static const bool started = startWinsock();
  (void)started;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return {};

  int rc = EAI_NONAME;
  const bool dottedDigits = !host.empty() && std::ranges::all_of(host, [](char c) {
    return c == '.' || (c >= '0' && c <= '9');
  });
  if (!dottedDigits) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc == 0) {
      freeaddrinfo(found);
      return {};
    }
  }
  return fail("lookup " + host + ": " + gai_strerrorA(rc));
}

}  // namespace platform
