#include "platform/routes.hpp"

// GetBestRoute2 gives the route Windows would take to each address: the next
// hop is unspecified (all zeros) for an address on the local link, and the
// route is marked Loopback for this machine's own addresses.

// Winsock first: the IP helper API needs its definitions.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <map>

namespace platform {
namespace {

// Loopback, tunnels and point-to-point links resolve no hardware addresses.
bool resolvesAddresses(const NET_LUID& luid, std::map<ULONG64, bool>& known) {
  if (auto found = known.find(luid.Value); found != known.end()) return found->second;
  bool resolves = true;
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = luid;
  if (GetIfEntry2(&row) == NO_ERROR) {
    resolves = row.Type != IF_TYPE_SOFTWARE_LOOPBACK && row.Type != IF_TYPE_TUNNEL &&
               row.Type != IF_TYPE_PPP;
  }
  known.emplace(luid.Value, resolves);
  return resolves;
}

}  // namespace

std::vector<RouteKind> routeKinds(const std::vector<std::uint32_t>& addresses) {
  std::vector<RouteKind> kinds;
  kinds.reserve(addresses.size());
  std::map<ULONG64, bool> links;
  for (std::uint32_t address : addresses) {
    SOCKADDR_INET destination{};
    destination.Ipv4.sin_family = AF_INET;
    destination.Ipv4.sin_addr.s_addr = htonl(address);
    MIB_IPFORWARD_ROW2 route{};
    SOCKADDR_INET source{};
    const DWORD status = GetBestRoute2(nullptr, 0, nullptr, &destination, 0, &route, &source);
    if (status == ERROR_NETWORK_UNREACHABLE || status == ERROR_HOST_UNREACHABLE) {
      kinds.push_back(RouteKind::none);
    } else if (status != NO_ERROR) {
      kinds.push_back(RouteKind::gateway);  // cannot tell: ask nothing of the table
    } else if (route.Loopback || !resolvesAddresses(route.InterfaceLuid, links)) {
      kinds.push_back(RouteKind::local);
    } else if (route.NextHop.Ipv4.sin_addr.s_addr != 0) {
      kinds.push_back(RouteKind::gateway);
    } else {
      kinds.push_back(RouteKind::link);
    }
  }
  return kinds;
}

}  // namespace platform
