#include "platform/address.hpp"

#include <algorithm>

namespace platform {

Status checkIPv4(const std::string& host) {
  if (address_calls::isDottedIPv4(host)) return {};
  const bool dottedDigits = std::ranges::all_of(host, [](char c) {
    return c == '.' || (c >= '0' && c <= '9');
  });
  // Nor is an empty text, which Windows' resolver answers with this
  // machine's own addresses.
  const int code =
      dottedDigits ? address_calls::unknownNameCode() : address_calls::lookUpIPv4(host);
  if (code == 0) return {};
  return fail("lookup " + host + ": " + address_calls::lookUpErrorText(code));
}

}  // namespace platform
