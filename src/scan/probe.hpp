#pragma once
// The probe of one address: the device queries a scan makes for every
// address, and the miner-table row they give. The window's scan and the
// command-line scan both call it, so both list exactly the same miners.

#include <optional>
#include <string>

#include "scan/miner_row.hpp"

namespace scan {

// What a scan found at an address.
enum class AddressStatus {
  miner,             // a miner, with its row
  refused,           // the connection was refused
  noAnswer,          // nothing answered within the limit
  unreachable,       // the system found no way to the host
  notMiner,          // answers HTTP, but not as a miner does
  wrongCredentials,  // still 401 after the authorised repeat
};

// The text a scan's listing writes for `status`: "miner", "refused",
// "no answer", "unreachable", "not a miner", "wrong credentials".
const char* statusText(AddressStatus status);

struct ProbeOutcome {
  AddressStatus status = AddressStatus::notMiner;
  std::optional<MinerRow> row;  // set for a miner
};

// Asks `ip` for its system information and pool configuration; when both
// arrive and the file-system build time reads as a build stamp, also asks for
// the pool-protection state and gives the miner's row. Gives nothing for an
// address without such a miner (no answer, refused authentication, a reply
// that does not decode, a build time in another form). A failed protection
// query still gives a row, with "No" and "No". Thread-safe: probes share
// nothing but the HTTP layer's connection pool.
std::optional<MinerRow> probeMiner(const std::string& ip);

// probeMiner, and why an address gave no row: the queries are the same.
ProbeOutcome probeAddress(const std::string& ip);

}  // namespace scan
