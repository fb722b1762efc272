#include "miner/proxy_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/environment.hpp"
#include "text/ipv4.hpp"
#include "text/text.hpp"

namespace miner {
namespace {

std::string firstSetEnv(const char* upper, const char* lower) {
  if (auto value = platform::getEnv(upper)) return *value;
  return platform::getEnvOrEmpty(lower);
}

// By the page's rules: a part may carry leading zeros.
std::optional<std::uint32_t> ipv4Value(std::string_view text) {
  const auto address = text::Ipv4::parse(text, text::Ipv4Rules::page);
  if (!address) return std::nullopt;
  return address->number();
}

bool excepted(std::uint32_t address, std::string_view entry) {
  unsigned bits = 32;
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string_view width = entry.substr(slash + 1);
    if (width.empty() || width.size() > 2 ||
        !std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    bits = static_cast<unsigned>(std::stoi(std::string(width)));
    entry = entry.substr(0, slash);
    if (bits == 0) bits = 32;  // libcurl reads "/0" as the address alone
    if (bits > 32) return false;
  }
  const auto block = ipv4Value(entry);
  if (!block) return false;
  const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  return (address & mask) == (*block & mask);
}

}  // namespace

ProxySettings proxySettings() {
  return {firstSetEnv("HTTP_PROXY", "http_proxy"), firstSetEnv("NO_PROXY", "no_proxy")};
}

bool proxyInForce(const ProxySettings& settings, std::string_view ip) {
  if (settings.proxy.empty()) return false;
  if (text::trimBlanks(settings.exceptions) == "*") return false;
  const auto address = ipv4Value(ip);
  std::string_view rest(settings.exceptions);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = text::trimBlanks(rest.substr(0, comma));
    if (address && excepted(*address, entry)) return false;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return true;
}

bool proxyInForce(const std::string& ip) { return proxyInForce(proxySettings(), ip); }

}  // namespace miner
