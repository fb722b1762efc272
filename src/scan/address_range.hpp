#pragma once
// Expansion of the page's address range entries ("start~end") into the
// single addresses a scan probes.

#include <string>
#include <vector>

#include "text/ipv4.hpp"

namespace scan {

// Expands `entries` in order. Each entry yields the start's first three parts
// as typed, followed by every last part from the start's up to the smaller of
// the end's and 254, in decimal. Nothing is de-duplicated. An entry the page
// never sends (no "~", an address with fewer than four parts, a last part
// that is not a decimal number from 0 to 255) yields nothing.
std::vector<std::string> expandRanges(const std::vector<std::string>& entries);

// The same rule on two addresses: the start's first three parts with every
// last part from the start's up to the smaller of the end's and 254. The
// end's first three parts play no part.
std::vector<text::Ipv4> expandRange(text::Ipv4 first, text::Ipv4 last);

}  // namespace scan
