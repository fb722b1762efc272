#pragma once
// The firmware build stamp shown in the miner table, read from the build time
// of the miner's file system as the miner reports it, for example
// "Fri Nov 17 17:37:49 CST 2023".

#include <optional>
#include <string>
#include <string_view>

namespace scan {

// Reads `text` as: a three-letter weekday name, a three-letter month name,
// the day (one or two digits), hours (one or two digits), ":", minutes (two
// digits), ":", seconds (two digits), an upper-case time-zone abbreviation
// and a four-digit year, separated by runs of blanks, with nothing after the
// year. The day must exist in that month; the weekday is not checked against
// the date. Gives the twelve digits YYYYMMDDhhmm, or nothing when the text
// does not read.
std::optional<std::string> firmwareStamp(std::string_view text);

}  // namespace scan
