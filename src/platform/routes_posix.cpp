#include "platform/routes.hpp"

// The kernel's own route lookup, one RTM_GETROUTE request per address over
// rtnetlink (what `ip route get` asks), so that policy rules, more specific
// routes and the local table all count as they do for a real connection.

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace platform {
namespace {

// Requests sent before their answers are read: the socket's receive buffer
// holds their answers (each well under 256 bytes) many times over.
constexpr std::size_t kBatch = 256;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
  rtattr destinationHeader;
  std::uint32_t destination;
};

// Whether the link behind interface `index` resolves the addresses on it:
// loopback and links marked NOARP (tunnels, dummies) never do.
bool resolvesAddresses(int index, std::map<int, bool>& known) {
  if (auto found = known.find(index); found != known.end()) return found->second;
  bool resolves = true;
  ifreq request{};
  if (if_indextoname(static_cast<unsigned>(index), request.ifr_name) != nullptr) {
    Descriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.get() >= 0 && ioctl(probe.get(), SIOCGIFFLAGS, &request) == 0) {
      resolves = (request.ifr_flags & (IFF_LOOPBACK | IFF_NOARP)) == 0;
    }
  }
  known.emplace(index, resolves);
  return resolves;
}

RouteKind kindOf(const nlmsghdr* message, std::map<int, bool>& links) {
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
  if (route->rtm_type == RTN_LOCAL || route->rtm_type == RTN_BROADCAST ||
      route->rtm_type == RTN_MULTICAST) {
    return RouteKind::local;
  }
  if (route->rtm_type != RTN_UNICAST) return RouteKind::none;
  bool viaGateway = false;
  int device = -1;
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_GATEWAY || attribute->rta_type == RTA_VIA) viaGateway = true;
    if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
      std::memcpy(&device, RTA_DATA(attribute), sizeof(int));
    }
  }
  if (viaGateway) return RouteKind::gateway;
  if (device >= 0 && !resolvesAddresses(device, links)) return RouteKind::local;
  return RouteKind::link;
}

// Asks about addresses[first, last) on `fd`; false when the exchange itself
// failed (the kinds asked about are then left as they were).
bool askBatch(int fd, const std::vector<std::uint32_t>& addresses, std::size_t first,
              std::size_t last, std::vector<RouteKind>& kinds, std::map<int, bool>& links) {
  for (std::size_t i = first; i < last; ++i) {
    RouteRequest request{};
    request.header.nlmsg_len = sizeof(RouteRequest);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = static_cast<std::uint32_t>(i + 1);
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    request.destinationHeader.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    request.destinationHeader.rta_type = RTA_DST;
    request.destination = htonl(addresses[i]);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
      return false;
    }
  }
  std::size_t answered = 0;
  alignas(nlmsghdr) char buffer[32768];
  while (answered < last - first) {
    const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    int length = static_cast<int>(received);
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      const std::size_t seq = message->nlmsg_seq;
      if (seq < first + 1 || seq > last) continue;
      const std::size_t index = seq - 1;
      if (message->nlmsg_type == RTM_NEWROUTE) {
        kinds[index] = kindOf(message, links);
        ++answered;
      } else if (message->nlmsg_type == NLMSG_ERROR) {
        // No route (ENETUNREACH), or a route that forbids (EACCES, EINVAL).
        kinds[index] = RouteKind::none;
        ++answered;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<RouteKind> routeKinds(const std::vector<std::uint32_t>& addresses) {
  std::vector<RouteKind> kinds(addresses.size(), RouteKind::gateway);
  Descriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return kinds;
  timeval limit{2, 0};  // a kernel that never answers must not hold the scan
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::map<int, bool> links;
  for (std::size_t first = 0; first < addresses.size(); first += kBatch) {
    const std::size_t last = std::min(addresses.size(), first + kBatch);
    if (!askBatch(fd.get(), addresses, first, last, kinds, links)) {
      // What was not answered keeps the kind that asks nothing of the table.
      return kinds;
    }
  }
  return kinds;
}

}  // namespace platform
