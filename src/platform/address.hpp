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
// a valid address (192.168.1.300) can never be a host name, so it fails
// without asking any name server.
Status checkIPv4(const std::string& host);

}  // namespace platform
