#include "platform/neighbour_table.hpp"

// Windows has no notification of neighbour changes in its IP helper API, and
// reports neither its neighbour cache's limit nor its overflows through one:
// the limit (NeighborCacheLimitEntries, per interface) is to be had only
// through WMI (Get-NetIPv4Protocol) or netsh, so its documented default is
// assumed. Its table (GetIpNetTable2) tells each entry's state, read every
// time the check asks (every 50 ms): an address whose entry turns
// NlnsUnreachable failed its resolution, and its attempt ends at once
// instead of holding its place for the whole limit.

// Winsock first: the IP helper API needs its definitions.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <chrono>
#include <utility>

#include "platform/neighbour_table_win32.hpp"

namespace platform {
namespace win32 {

std::vector<std::pair<std::uint32_t, Resolution>> endedBetween(const NeighbourReading& before,
                                                               const NeighbourReading& after) {
  std::vector<std::pair<std::uint32_t, Resolution>> ended;
  for (const auto& [address, state] : after) {
    if (!state) continue;
    const auto earlier = before.find(address);
    if (earlier != before.end() && earlier->second == state) continue;
    ended.emplace_back(address, *state);
  }
  return ended;
}

}  // namespace win32

namespace {

// NeighborCacheLimitEntries (Get-NetIPv4Protocol, netsh's "Neighbor Cache
// Limit"), per interface.
constexpr std::size_t kWindowsDefaultLimit = 256;
// One reading of the whole table answers every question asked within this
// time: the check asks for every attempt that ran out of time.
constexpr std::chrono::milliseconds kReadingLife{20};

win32::NeighbourReading readTable() {
  win32::NeighbourReading reading;
  MIB_IPNET_TABLE2* table = nullptr;
  if (GetIpNetTable2(AF_INET, &table) != NO_ERROR || table == nullptr) return reading;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPNET_ROW2& row = table->Table[i];
    const std::uint32_t address = ntohl(row.Address.Ipv4.sin_addr.s_addr);
    std::optional<Resolution> state;
    switch (row.State) {
      case NlnsUnreachable:
        state = Resolution::failed;
        break;
      case NlnsReachable:
      case NlnsStale:
      case NlnsDelay:
      case NlnsProbe:
      case NlnsPermanent:
        state = Resolution::resolved;
        break;
      default:  // still resolving
        break;
    }
    reading[address] = state;
  }
  FreeMibTable(table);
  return reading;
}

}  // namespace

std::size_t assumedNeighbourLimit() { return kWindowsDefaultLimit; }

std::optional<NeighbourTable> readNeighbourTable() { return std::nullopt; }

std::optional<std::size_t> heldNeighbours() { return std::nullopt; }

struct ResolutionWatch::Impl {
  win32::NeighbourReading last;
  std::unordered_map<std::uint32_t, Resolution> seen;  // ended since the watch began
  std::vector<std::pair<std::uint32_t, Resolution>> pending;  // for the next take()
  std::chrono::steady_clock::time_point readAt{};

  void read() {
    readAt = std::chrono::steady_clock::now();
    win32::NeighbourReading now = readTable();
    for (const auto& ended : win32::endedBetween(last, now)) {
      seen[ended.first] = ended.second;
      pending.push_back(ended);
    }
    last = std::move(now);
  }
};

// The first reading is what was there before: only what changes after it is
// news.
ResolutionWatch::ResolutionWatch() : impl_(std::make_unique<Impl>()) {
  impl_->read();
  impl_->pending.clear();
  impl_->seen.clear();
}
ResolutionWatch::~ResolutionWatch() = default;

std::vector<std::pair<std::uint32_t, Resolution>> ResolutionWatch::take() {
  impl_->read();
  return std::exchange(impl_->pending, {});
}

std::optional<Resolution> ResolutionWatch::state(std::uint32_t address) {
  if (std::chrono::steady_clock::now() - impl_->readAt >= kReadingLife) impl_->read();
  // Seen ending since the watch began, or, for an address whose entry has
  // said the same since before, the table's word as it stands.
  if (auto found = impl_->seen.find(address); found != impl_->seen.end()) return found->second;
  if (auto found = impl_->last.find(address); found != impl_->last.end()) return found->second;
  return std::nullopt;
}

}  // namespace platform
