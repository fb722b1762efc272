#include "scan/address_range.hpp"

#include <string_view>

namespace scan {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> expandRanges(const std::vector<std::string>& entries) {
  std::vector<std::string> addresses;
  for (const std::string& entry : entries) {
    auto ends = split(entry, '~');
    if (ends.size() < 2) continue;
    auto start = split(ends[0], '.');
    auto end = split(ends[1], '.');
    if (start.size() < 4 || end.size() < 4) continue;
    // A last part as the page writes it.
    auto first = text::ipv4Part(start[3]);
    auto last = text::ipv4Part(end[3]);
    if (!first || !last) continue;
    std::string prefix;
    for (int i = 0; i < 3; ++i) {
      prefix += start[i];
      prefix += '.';
    }
    // The first three parts as typed, leading zeros and all: only the last
    // parts are numbers here.
    for (text::Ipv4 address : expandRange(text::Ipv4(*first), text::Ipv4(*last)))
      addresses.push_back(prefix + std::to_string(address.lastPart()));
  }
  return addresses;
}

std::vector<text::Ipv4> expandRange(text::Ipv4 first, text::Ipv4 last) {
  std::vector<text::Ipv4> addresses;
  for (unsigned i = first.lastPart(); i <= last.lastPart() && i != 255; ++i)
    addresses.emplace_back(first.network() << 8 | i);
  return addresses;
}

}  // namespace scan
