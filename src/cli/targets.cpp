#include "cli/targets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "scan/address_range.hpp"

namespace cli {
namespace {

// A decimal number of one to `digits` digits without a leading zero.
std::optional<unsigned> number(std::string_view text, std::size_t digits) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<std::uint32_t> address(std::string_view text) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = number(text.substr(0, dot), 3);
    if (!n || *n > 255) return std::nullopt;
    value = value << 8 | *n;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return value;
}

std::string addressText(std::uint32_t n) {
  return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." +
         std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255);
}

Error wrong(std::string_view text, std::string_view why) {
  return Error{"bad target \"" + std::string(text) + "\": " + std::string(why)};
}

Result<std::vector<std::string>> pageRange(std::string_view text, std::uint32_t first,
                                           std::uint32_t last) {
  if ((first >> 8) != (last >> 8))
    return std::unexpected(wrong(text, "both ends must share their first three parts"));
  if (last < first) return std::unexpected(wrong(text, "the end lies below the start"));
  auto addresses = scan::expandRanges({addressText(first) + "~" + addressText(last)});
  if (addresses.empty())
    return std::unexpected(wrong(text, "no address to probe (a last part of 255 is never probed)"));
  return addresses;
}

Result<std::vector<std::string>> block(std::string_view text, std::uint32_t base,
                                       std::string_view bits) {
  auto prefix = number(bits, 2);
  if (!prefix || *prefix < 16 || *prefix > 32)
    return std::unexpected(wrong(text, "a block's prefix length runs from 16 to 32"));
  const std::uint32_t size = std::uint32_t{1} << (32 - *prefix);
  if (base % size != 0) {
    return std::unexpected(wrong(text, "not the first address of its block (" +
                                           addressText(base - base % size) + "/" +
                                           std::string(bits) + ")"));
  }
  std::uint32_t first = base, last = base + (size - 1);
  if (size > 2) {
    ++first;
    --last;
  }
  std::vector<std::string> addresses;
  addresses.reserve(last - first + 1);
  for (std::uint64_t n = first; n <= last; ++n)
    addresses.push_back(addressText(static_cast<std::uint32_t>(n)));
  return addresses;
}

}  // namespace

Result<std::vector<std::string>> expandTarget(std::string_view text) {
  if (const std::size_t tilde = text.find('~'); tilde != std::string_view::npos) {
    auto first = address(text.substr(0, tilde));
    auto last = address(text.substr(tilde + 1));
    if (!first || !last) return std::unexpected(wrong(text, "not two dotted IPv4 addresses"));
    return pageRange(text, *first, *last);
  }
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    auto base = address(text.substr(0, slash));
    if (!base) return std::unexpected(wrong(text, "not a dotted IPv4 address"));
    return block(text, *base, text.substr(slash + 1));
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto first = address(text.substr(0, dash));
    auto end = number(text.substr(dash + 1), 3);
    if (!first || !end || *end > 255)
      return std::unexpected(wrong(text, "not an address and a last part from 0 to 255"));
    return pageRange(text, *first, (*first & ~std::uint32_t{255}) | *end);
  }
  auto single = address(text);
  if (!single) return std::unexpected(wrong(text, "not an address, a range or a block"));
  return std::vector<std::string>{addressText(*single)};
}

Result<std::vector<std::string>> expandTargets(const std::vector<std::string>& texts) {
  // One set for all the ranges: a farm's 256 ranges would otherwise hash the
  // addresses gathered so far once per range.
  std::vector<std::string> addresses;
  std::unordered_set<std::string> seen;
  for (const std::string& text : texts) {
    auto more = expandTarget(text);
    if (!more) return std::unexpected(more.error());
    for (std::string& a : *more) {
      if (seen.insert(a).second) addresses.push_back(std::move(a));
    }
  }
  return addresses;
}

Result<std::vector<std::string>> addressesFromRows(std::string_view json) {
  const nlohmann::json rows = nlohmann::json::parse(json, nullptr, false);
  if (rows.is_discarded()) return fail("not JSON");
  if (rows.is_null()) return std::vector<std::string>{};
  if (!rows.is_array()) return fail("not a list of rows");
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::json& row = rows[i];
    const auto ip = row.is_object() ? row.find("ip") : row.end();
    if (ip == row.end() || !ip->is_string() || !address(ip->get<std::string>())) {
      return fail("row " + std::to_string(i + 1) + " has no dotted IPv4 address in \"ip\"");
    }
    listed.push_back(ip->get<std::string>());
  }
  std::vector<std::string> addresses;
  appendUnique(addresses, listed);
  return addresses;
}

void appendUnique(std::vector<std::string>& addresses, const std::vector<std::string>& more) {
  std::unordered_set<std::string> seen(addresses.begin(), addresses.end());
  for (const std::string& a : more) {
    if (seen.insert(a).second) addresses.push_back(a);
  }
}

}  // namespace cli
