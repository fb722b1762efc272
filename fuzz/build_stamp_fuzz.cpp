// Fuzzes the reading of a firmware build time into its stamp.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scan/build_stamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stamp = scan::firmwareStamp(text);
  if (stamp) {
    // Always twelve digits YYYYMMDDhhmm.
    if (stamp->size() != 12) std::abort();
    for (char c : *stamp) {
      if (!std::isdigit(static_cast<unsigned char>(c))) std::abort();
    }
  }
  return 0;
}
