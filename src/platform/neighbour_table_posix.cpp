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
#include <algorithm>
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

// What one RTM_NEWNEIGHTBL message of the dump says: the table's own (its
// limits, counters and default parameters), or one device's parameters.
struct TableMessage {
  bool arp = false;
  std::optional<std::uint32_t> limit;
  std::uint64_t overflows = 0;
  std::optional<std::size_t> entries;
  int device = 0;  // 0: the table's defaults
  std::optional<std::chrono::milliseconds> reachable;
};

TableMessage readMessage(const nlmsghdr* message) {
  TableMessage read;
  const auto* head = static_cast<const ndtmsg*>(NLMSG_DATA(message));
  if (head->ndtm_family != AF_INET) return read;
  int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndtmsg)));
  for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(head) +
                                                         NLMSG_ALIGN(sizeof(ndtmsg)));
       RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    const auto* data = static_cast<const char*>(RTA_DATA(attribute));
    const std::size_t size = RTA_PAYLOAD(attribute);
    if (attribute->rta_type == NDTA_NAME) {
      read.arp = std::string_view(data, strnlen(data, size)) == "arp_cache";
    } else if (attribute->rta_type == NDTA_THRESH3 && size >= sizeof(std::uint32_t)) {
      std::uint32_t limit = 0;
      std::memcpy(&limit, data, sizeof limit);
      read.limit = limit;
    } else if (attribute->rta_type == NDTA_CONFIG && size >= sizeof(ndt_config)) {
      ndt_config config{};
      std::memcpy(&config, data, sizeof config);
      read.entries = config.ndtc_entries;
    } else if (attribute->rta_type == NDTA_STATS && size >= sizeof(ndt_stats)) {
      ndt_stats stats{};
      std::memcpy(&stats, data, sizeof stats);
      read.overflows = stats.ndts_table_fulls;
    } else if (attribute->rta_type == NDTA_PARMS) {
      int nested = static_cast<int>(size);
      for (auto* parm = static_cast<const rtattr*>(RTA_DATA(attribute)); RTA_OK(parm, nested);
           parm = RTA_NEXT(parm, nested)) {
        if (parm->rta_type == NDTPA_IFINDEX && RTA_PAYLOAD(parm) >= sizeof(std::uint32_t)) {
          std::uint32_t index = 0;
          std::memcpy(&index, RTA_DATA(parm), sizeof index);
          read.device = static_cast<int>(index);
        } else if (parm->rta_type == NDTPA_REACHABLE_TIME &&
                   RTA_PAYLOAD(parm) >= sizeof(std::uint64_t)) {
          std::uint64_t ms = 0;
          std::memcpy(&ms, RTA_DATA(parm), sizeof ms);
          read.reachable = std::chrono::milliseconds(ms);
        }
      }
    }
  }
  return read;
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
  // Each device draws its own reachable time (from the same base); the
  // longest of this namespace's devices (loopback, index 1, aside) is what
  // a host on a link may keep.
  std::optional<std::chrono::milliseconds> devices;
  bool done = false;
  alignas(nlmsghdr) char buffer[16384];
  while (!done) {
    const ssize_t received = recv(fd.get(), buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    int length = static_cast<int>(received);
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (message->nlmsg_type != RTM_NEWNEIGHTBL) continue;
      const TableMessage read = readMessage(message);
      if (!read.arp) continue;
      if (read.limit) {
        found = NeighbourTable{*read.limit, read.overflows, read.entries, read.reachable};
      } else if (read.device > 1 && read.reachable) {
        devices = std::max(devices.value_or(*read.reachable), *read.reachable);
      }
    }
  }
  if (found && devices) found->reachableTime = devices;
  return found;
}

namespace {

// What one entry of the table costs a scan. The kernel (net/core/neighbour.c,
// neigh_forced_gc) makes room for a new entry by collecting those that nobody
// else holds and that failed, or whose state last changed more than five
// seconds ago; one with a timer running (resolving, reachable, delay, probe)
// is held by the timer. A host that answered therefore keeps its entry for
// its reachable time and five seconds more once it went stale. When nothing
// can be collected, the new entry is refused.
bool uncollectable(int state, std::chrono::milliseconds sinceUpdate) {
  constexpr int kTimer = NUD_INCOMPLETE | NUD_REACHABLE | NUD_DELAY | NUD_PROBE;
  // The kernel's five seconds, and its clock's coarse steps (ticks of the
  // report) on top.
  constexpr std::chrono::milliseconds kRecent{5100};
  if ((state & kTimer) != 0) return true;
  if ((state & (NUD_FAILED | NUD_NOARP | NUD_PERMANENT)) != 0) return false;
  return sinceUpdate < kRecent;  // stale, or not yet in any state
}

// This namespace's entries: how many in all, and how many uncollectable.
std::optional<std::pair<std::size_t, std::size_t>> ownNeighbours() {
  Descriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return std::nullopt;
  timeval limit{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    ndmsg entry;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.entry.ndm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return std::nullopt;
  }
  // NDA_CACHEINFO's ages are in the clock ticks of times().
  static const long ticks = std::max(1L, sysconf(_SC_CLK_TCK));
  std::size_t all = 0, held = 0;
  alignas(nlmsghdr) char buffer[65536];
  for (;;) {
    const ssize_t received = recv(fd.get(), buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return std::nullopt;
    int length = static_cast<int>(received);
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE) return std::pair{all, held};
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (message->nlmsg_type != RTM_NEWNEIGH) continue;
      const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(message));
      if (entry->ndm_family != AF_INET) continue;
      // Permanent entries are never counted against the limit.
      if ((entry->ndm_state & NUD_PERMANENT) != 0) continue;
      std::chrono::milliseconds sinceUpdate{0};  // unknown: as recent as can be
      int attributes = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
      for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(entry) +
                                                             NLMSG_ALIGN(sizeof(ndmsg)));
           RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
        if (attribute->rta_type == NDA_CACHEINFO && RTA_PAYLOAD(attribute) >= sizeof(nda_cacheinfo)) {
          nda_cacheinfo info{};
          std::memcpy(&info, RTA_DATA(attribute), sizeof info);
          sinceUpdate = std::chrono::milliseconds(std::int64_t{info.ndm_updated} * 1000 / ticks);
        }
      }
      ++all;
      if (uncollectable(entry->ndm_state, sinceUpdate)) ++held;
    }
  }
}

}  // namespace

std::optional<std::size_t> heldNeighbours() {
  // This namespace's first: an entry made between the two readings then
  // counts as another's, held, rather than not at all.
  const auto own = ownNeighbours();
  if (!own) return std::nullopt;
  const auto table = readNeighbourTable();
  const std::size_t machine = table && table->entries ? *table->entries : 0;
  const std::size_t others = machine > own->first ? machine - own->first : 0;
  return own->second + others;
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
