#include "scan/address_range.hpp"

#include <optional>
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

// A last part as the page writes it: one to three decimal digits, 0 to 255.
std::optional<int> lastPart(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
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
    auto first = lastPart(start[3]);
    auto last = lastPart(end[3]);
    if (!first || !last) continue;
    std::string prefix;
    for (int i = 0; i < 3; ++i) {
      prefix += start[i];
      prefix += '.';
    }
    for (int i = *first; i <= *last && i != 255; ++i)
      addresses.push_back(prefix + std::to_string(i));
  }
  return addresses;
}

}  // namespace scan
