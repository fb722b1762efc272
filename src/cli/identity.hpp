#pragma once
// How a miner tells who it is: its MAC address and serial number, as its
// system information reports them. Miners and firmware builds write the same
// MAC in different ways (upper or lower case, ":" or "-" or nothing between
// the pairs) and may pad the serial with blanks, so both are normalised once,
// where they are read, and compared only in that form.
//
// A miner is identified only when it tells both: with one of the two alone,
// two miners could not be told apart. Pure values; thread-safe.

#include <compare>
#include <string>
#include <string_view>

namespace cli {

struct Identity {
  std::string mac;     // lower-case hex pairs joined by ":"; else as told, lower case
  std::string serial;  // blanks around it dropped, upper case

  // Both as a miner (or a journal) tells them, normalised.
  static Identity of(std::string_view mac, std::string_view serial);

  // Both told: the miner can be recognised wherever it is.
  bool known() const { return !mac.empty() && !serial.empty(); }
  // Neither told.
  bool none() const { return mac.empty() && serial.empty(); }

  friend bool operator==(const Identity&, const Identity&) = default;
  friend auto operator<=>(const Identity&, const Identity&) = default;
};

}  // namespace cli
