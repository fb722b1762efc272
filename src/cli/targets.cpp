#include "cli/targets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "scan/address_range.hpp"
#include "text/ipv4.hpp"

namespace cli {
namespace {

using text::Ipv4;
using text::ipv4Part;
using text::Ipv4Rules;

// A block's prefix length: one or two decimal digits without a leading zero.
std::optional<unsigned> prefixLength(std::string_view text) {
  if (text.size() > 2) return std::nullopt;
  return ipv4Part(text, Ipv4Rules::canonical);
}

// An address by the command line's rules.
std::optional<Ipv4> address(std::string_view text) {
  return Ipv4::parse(text, Ipv4Rules::canonical);
}

std::vector<std::string> texts(const std::vector<Ipv4>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (Ipv4 a : addresses) out.push_back(a.text());
  return out;
}

Error wrong(std::string_view text, std::string_view why) {
  return Error{"bad target \"" + std::string(text) + "\": " + std::string(why)};
}

Result<std::vector<std::string>> pageRange(std::string_view text, Ipv4 first, Ipv4 last) {
  if (first.network() != last.network())
    return std::unexpected(wrong(text, "both ends must share their first three parts"));
  if (last < first) return std::unexpected(wrong(text, "the end lies below the start"));
  auto addresses = scan::expandRange(first, last);
  if (addresses.empty())
    return std::unexpected(wrong(text, "no address to probe (a last part of 255 is never probed)"));
  return texts(addresses);
}

Result<std::vector<std::string>> block(std::string_view text, Ipv4 start, std::string_view bits) {
  const std::uint32_t base = start.number();
  auto prefix = prefixLength(bits);
  if (!prefix || *prefix < 16 || *prefix > 32)
    return std::unexpected(wrong(text, "a block's prefix length runs from 16 to 32"));
  const std::uint32_t size = std::uint32_t{1} << (32 - *prefix);
  if (base % size != 0) {
    return std::unexpected(wrong(text, "not the first address of its block (" +
                                           Ipv4(base - base % size).text() + "/" +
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
    addresses.push_back(Ipv4(static_cast<std::uint32_t>(n)).text());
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
    auto end = ipv4Part(text.substr(dash + 1), Ipv4Rules::canonical);
    if (!first || !end)
      return std::unexpected(wrong(text, "not an address and a last part from 0 to 255"));
    return pageRange(text, *first, Ipv4(first->network() << 8 | *end));
  }
  auto single = address(text);
  if (!single) return std::unexpected(wrong(text, "not an address, a range or a block"));
  return std::vector<std::string>{single->text()};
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
