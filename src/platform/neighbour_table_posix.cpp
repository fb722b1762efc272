#include "platform/neighbour_table.hpp"

// Linux over rtnetlink: RTM_GETNEIGHTBL (what `ip ntable show` asks) for the
// ARP table's limit and its count of refused entries, which a network
// namespace sees too although the sysctl files are not there; and the
// RTNLGRP_NEIGH notifications (`ip monitor neigh`) for the entries that
// resolve or fail.

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace platform {
namespace {

constexpr std::size_t kLinuxDefaultLimit = 1024;  // net.ipv4.neigh.default.gc_thresh3
// Room for a burst of notifications between two reads: each is about 80 bytes.
constexpr int kWatchBuffer = 4 << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Reads the arp_cache entry of an RTM_NEWNEIGHTBL message into `table`.
bool readTable(const nlmsghdr* message, NeighbourTable& table) {
  const auto* head = static_cast<const ndtmsg*>(NLMSG_DATA(message));
  if (head->ndtm_family != AF_INET) return false;
  int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndtmsg)));
  bool named = false, limited = false;
  for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(head) +
                                                         NLMSG_ALIGN(sizeof(ndtmsg)));
       RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    const auto* data = static_cast<const char*>(RTA_DATA(attribute));
    const std::size_t size = RTA_PAYLOAD(attribute);
    if (attribute->rta_type == NDTA_NAME) {
      named = std::string_view(data, strnlen(data, size)) == "arp_cache";
    } else if (attribute->rta_type == NDTA_THRESH3 && size >= sizeof(std::uint32_t)) {
      std::uint32_t limit = 0;
      std::memcpy(&limit, data, sizeof limit);
      table.limit = limit;
      limited = true;
    } else if (attribute->rta_type == NDTA_STATS && size >= sizeof(ndt_stats)) {
      ndt_stats stats{};
      std::memcpy(&stats, data, sizeof stats);
      table.overflows = stats.ndts_table_fulls;
    }
  }
  return named && limited;
}

}  // namespace

std::size_t assumedNeighbourLimit() { return kLinuxDefaultLimit; }

std::optional<NeighbourTable> readNeighbourTable() {
  Descriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return std::nullopt;
  timeval limit{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    ndtmsg table;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETNEIGHTBL;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.table.ndtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return std::nullopt;
  }
  std::optional<NeighbourTable> found;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t received = recv(fd.get(), buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return found;
    int length = static_cast<int>(received);
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) return found;
      if (message->nlmsg_type != RTM_NEWNEIGHTBL) continue;
      NeighbourTable table;
      if (readTable(message, table)) found = table;
    }
  }
}

struct ResolutionWatch::Impl {
  Descriptor fd;
  std::unordered_map<std::uint32_t, Resolution> seen;
};

ResolutionWatch::ResolutionWatch() : impl_(std::make_unique<Impl>()) {
  Descriptor& fd = impl_->fd;
  fd.reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (fd.get() < 0) return;
  // As root the buffer may exceed the system's default maximum.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kWatchBuffer, sizeof kWatchBuffer) != 0) {
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kWatchBuffer, sizeof kWatchBuffer);
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_NEIGH;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) fd.reset(-1);
}

ResolutionWatch::~ResolutionWatch() = default;

std::vector<std::pair<std::uint32_t, Resolution>> ResolutionWatch::take() {
  std::vector<std::pair<std::uint32_t, Resolution>> taken;
  if (impl_->fd.get() < 0) return taken;
  alignas(nlmsghdr) char buffer[65536];
  for (;;) {
    const ssize_t received = recv(impl_->fd.get(), buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    // ENOBUFS: notifications were lost. What they said is then unknown, and
    // the attempts they concerned end by their own limits.
    if (received < 0 && errno == ENOBUFS) continue;
    if (received <= 0) break;
    int length = static_cast<int>(received);
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type != RTM_NEWNEIGH) continue;
      const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(message));
      if (entry->ndm_family != AF_INET) continue;
      std::optional<Resolution> resolution;
      if (entry->ndm_state & NUD_FAILED) {
        resolution = Resolution::failed;
      } else if (entry->ndm_state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) {
        resolution = Resolution::resolved;
      }
      if (!resolution) continue;
      int attributes = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
      for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(entry) +
                                                             NLMSG_ALIGN(sizeof(ndmsg)));
           RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
        if (attribute->rta_type != NDA_DST || RTA_PAYLOAD(attribute) != sizeof(std::uint32_t)) {
          continue;
        }
        std::uint32_t address = 0;
        std::memcpy(&address, RTA_DATA(attribute), sizeof address);
        address = ntohl(address);
        impl_->seen[address] = *resolution;
        taken.emplace_back(address, *resolution);
      }
    }
  }
  return taken;
}

std::optional<Resolution> ResolutionWatch::state(std::uint32_t address) {
  take();
  if (auto found = impl_->seen.find(address); found != impl_->seen.end()) return found->second;
  return std::nullopt;
}

}  // namespace platform
