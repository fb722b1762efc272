#include "platform/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace platform::address_calls {

bool isDottedIPv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

int lookUpIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc == 0) freeaddrinfo(found);
  // EAI_SYSTEM's reason is in errno, which is this thread's own until the
  // text is made: keep it in the code.
  if (rc == EAI_SYSTEM) return -1000 - errno;
  return rc;
}

int unknownNameCode() { return EAI_NONAME; }

std::string lookUpErrorText(int code) {
  if (code <= -1000) return std::system_category().message(-1000 - code);
  return gai_strerror(code);  // a table of constant texts
}

}  // namespace platform::address_calls
