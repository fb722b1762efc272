#pragma once
// How this machine reaches an IPv4 address, as far as a connection attempt's
// cost to the machine goes. An address on one of its own links is resolved
// to a hardware address first (ARP), and every such address being resolved
// holds an entry in the system's neighbour table, which is small (on Linux
// 1,024 entries by default, one table for the whole machine) and drops what
// does not fit without telling the sender. An address behind a gateway costs
// one entry, the gateway's, however many are tried; an address of this
// machine's own, or one on a link without hardware addresses (loopback, a
// tunnel), costs none.

#include <cstdint>
#include <vector>

namespace platform {

enum class RouteKind {
  local,    // this machine's own, or a link that resolves nothing
  link,     // on a link of this machine's that resolves each address
  gateway,  // through a gateway
  none,     // no route: an attempt fails at once
};

// The kind of route to each of `addresses` (IPv4, the first octet in the
// highest byte), in their order, as the system's routing decides it now.
// Where the system cannot be asked, every address counts as `gateway`, the
// kind that asks nothing of the neighbour table. Thread-safe.
std::vector<RouteKind> routeKinds(const std::vector<std::uint32_t>& addresses);

}  // namespace platform
