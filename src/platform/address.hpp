#pragma once
// The address check that precedes every status query: a miner is addressed
// by a dotted IPv4 address, or by a host name that has an IPv4 address.
// Thread-safe.

#include <string>

#include "error.hpp"

namespace platform {

// Succeeds when `host` is a dotted IPv4 address (taken as it is, without any
// look-up) or a host name that resolves to an IPv4 address. Fails with the
// resolver's error otherwise. A text made only of digits and dots that is not
// a valid address (192.168.1.300) can never be a host name, nor can an
// empty text, so these fail without asking any name server.
Status checkIPv4(const std::string& host);

namespace address_calls {
// What each platform provides, with its own system calls; the rules above
// are kept once, in address.cpp.

// True when `host` is a dotted IPv4 address.
bool isDottedIPv4(const std::string& host);
// Asks the resolver for an IPv4 address of `host` (UTF-8); 0 on success,
// else the resolver's error code.
int lookUpIPv4(const std::string& host);
// The code the resolver answers for a name it does not know.
int unknownNameCode();
// The text of a code lookUpIPv4 answered, in UTF-8.
std::string lookUpErrorText(int code);
}  // namespace address_calls

}  // namespace platform
