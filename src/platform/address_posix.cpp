#include "platform/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

Status checkIPv4(const std::string& host) {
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
  const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
  return fail("lookup " + host + ": " + reason);
}

}  // namespace platform
