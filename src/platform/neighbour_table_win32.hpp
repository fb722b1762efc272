#pragma once
// Windows' side of neighbour_table.hpp, apart from the IP helper calls: what
// two readings of the neighbour table say has happened between them.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/neighbour_table.hpp"

namespace platform::win32 {

// One reading of the table: each IPv4 address listed (the first octet in the
// highest byte) and what its entry says, nothing for one still resolving.
using NeighbourReading = std::unordered_map<std::uint32_t, std::optional<Resolution>>;

// The resolutions that ended between `before` and `after`: an address whose
// entry came to say "unreachable" or "resolved" since, in the order of
// `after`'s listing. An entry that said the same already says nothing new
// (it may be left from an earlier resolution), so an attempt started on it
// waits for its own limit.
std::vector<std::pair<std::uint32_t, Resolution>> endedBetween(const NeighbourReading& before,
                                                               const NeighbourReading& after);

}  // namespace platform::win32
