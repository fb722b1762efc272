// Fuzzes the expansion of address range entries. The input is split into
// entries at newlines; at most 64 entries are taken so that one input stays
// quick (each entry yields at most 255 addresses).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scan/address_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  while (!text.empty() && entries.size() < 64) {
    auto end = text.find('\n');
    entries.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  auto addresses = scan::expandRanges(entries);
  if (addresses.size() > 255 * entries.size()) std::abort();
  return 0;
}
