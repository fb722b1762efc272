#include "platform/neighbour_table.hpp"

// Windows reports neither its neighbour cache's limit nor its overflows
// through an API, nor resolutions as they happen; its table (GetIpNetTable2)
// tells how an address's resolution ended.

// Winsock first: the IP helper API needs its definitions.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <chrono>
#include <unordered_map>

namespace platform {
namespace {

// NeighborCacheLimitEntries (Get-NetIPv4Protocol), per interface.
constexpr std::size_t kWindowsDefaultLimit = 256;
// One read of the whole table answers every question asked within this time.
constexpr std::chrono::milliseconds kSnapshotLife{100};

}  // namespace

std::size_t assumedNeighbourLimit() { return kWindowsDefaultLimit; }

std::optional<NeighbourTable> readNeighbourTable() { return std::nullopt; }

std::optional<std::size_t> heldNeighbours() { return std::nullopt; }

struct ResolutionWatch::Impl {
  std::unordered_map<std::uint32_t, Resolution> snapshot;
  std::chrono::steady_clock::time_point taken{};
  bool any = false;

  void refresh() {
    const auto now = std::chrono::steady_clock::now();
    if (any && now - taken < kSnapshotLife) return;
    any = true;
    taken = now;
    snapshot.clear();
    MIB_IPNET_TABLE2* table = nullptr;
    if (GetIpNetTable2(AF_INET, &table) != NO_ERROR || table == nullptr) return;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPNET_ROW2& row = table->Table[i];
      const std::uint32_t address = ntohl(row.Address.Ipv4.sin_addr.s_addr);
      switch (row.State) {
        case NlnsUnreachable:
          snapshot[address] = Resolution::failed;
          break;
        case NlnsReachable:
        case NlnsStale:
        case NlnsDelay:
        case NlnsProbe:
        case NlnsPermanent:
          snapshot[address] = Resolution::resolved;
          break;
        default:  // still resolving
          break;
      }
    }
    FreeMibTable(table);
  }
};

ResolutionWatch::ResolutionWatch() : impl_(std::make_unique<Impl>()) {}
ResolutionWatch::~ResolutionWatch() = default;

std::vector<std::pair<std::uint32_t, Resolution>> ResolutionWatch::take() { return {}; }

std::optional<Resolution> ResolutionWatch::state(std::uint32_t address) {
  impl_->refresh();
  if (auto found = impl_->snapshot.find(address); found != impl_->snapshot.end()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace platform
