#pragma once
// The miners a command works on, as the operator names them on the command
// line: single addresses, ranges and blocks, or the rows of an earlier
// `scan --json`.
//
// Forms of one target text:
//   A.B.C.D            one address
//   A.B.C.D~A.B.C.E    a range as the page takes it: equal first three parts,
//                      E not below D; expanded by the page's own rule, so a
//                      last part of 255 is never reached
//   A.B.C.D-E          the same range written short
//   A.B.C.D/N          a CIDR block, N from 16 to 32, D.. the block's first
//                      address; /31 and /32 give every address, wider blocks
//                      their hosts only (no network or broadcast address)
// Addresses are dotted decimal with parts 0 to 255 and no leading zeros, so
// that no part can be read as octal by another tool (text::Ipv4Rules::
// canonical). Pure functions; thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace cli {

// The addresses of one target text, in ascending order. Fails with a message
// naming the text and what is wrong with it; a range that holds no address
// to probe is wrong too.
Result<std::vector<std::string>> expandTarget(std::string_view text);

// Every target's addresses in the order given, each address once: a miner
// named twice would be probed or upgraded twice.
Result<std::vector<std::string>> expandTargets(const std::vector<std::string>& texts);

// The "ip" of every row of a `scan --json` output (a JSON array of row
// objects, or null for no rows), in row order. Fails on any other text, or
// on a row without a dotted IPv4 address in "ip".
Result<std::vector<std::string>> addressesFromRows(std::string_view json);

// Appends `more` to `addresses`, leaving out those already there.
void appendUnique(std::vector<std::string>& addresses, const std::vector<std::string>& more);

}  // namespace cli
