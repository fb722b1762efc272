#pragma once
// The system's neighbour (ARP) table: how many entries it holds, whether it
// overflowed, and what became of the addresses it resolved. A connection
// attempt to an address on the local link needs an entry while the address
// resolves; past the table's limit Linux drops the attempt's packets without
// telling the sender, so that a host there looks exactly like an empty
// address (routes.hpp). What the table says lets a scan keep within it and
// know when it did not.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

struct NeighbourTable {
  std::size_t limit = 0;        // the most entries it holds (Linux: gc_thresh3)
  std::uint64_t overflows = 0;  // entries refused for want of room, since the system started
  // Entries the table holds now, of every network namespace (one table for
  // the whole machine), collectable or not, where the system tells.
  std::optional<std::size_t> entries;
  // How long a host that answered stays reachable after its last traffic
  // (its entry cannot be collected meanwhile), where the system tells.
  std::optional<std::chrono::milliseconds> reachableTime;
};

// The table as the system reports it now; nothing where it does not.
// Thread-safe.
std::optional<NeighbourTable> readNeighbourTable();

// Entries of the machine's table that the system cannot collect now to make
// room for a new one: of this network namespace, those resolving, the hosts
// that answered while they count as reachable, and those whose state changed
// too recently to be collected; of other namespaces (whose states are not to
// be seen from here) every entry. Nothing where the system does not tell.
// Thread-safe.
std::optional<std::size_t> heldNeighbours();

// The limit to assume where the system does not report one: Linux's default,
// and the neighbour cache limit Windows documents for each interface
// (NeighborCacheLimitEntries) is smaller still.
std::size_t assumedNeighbourLimit();

enum class Resolution {
  resolved,  // a host answered for the address
  failed,    // nobody answered within the system's tries
};

// Follows the resolutions the system finishes. Not thread-safe: one thread
// uses it.
class ResolutionWatch {
 public:
  ResolutionWatch();
  ~ResolutionWatch();
  ResolutionWatch(const ResolutionWatch&) = delete;
  ResolutionWatch& operator=(const ResolutionWatch&) = delete;

  // The resolutions finished since the last call, without waiting (IPv4
  // addresses with the first octet in the highest byte). Empty where the
  // system does not report them as they happen.
  std::vector<std::pair<std::uint32_t, Resolution>> take();

  // What is known now of `address`'s resolution: from what take() saw, or
  // where the system does not report as it goes, from its table. Nothing
  // while it resolves, or when the table holds no entry for it.
  std::optional<Resolution> state(std::uint32_t address);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
