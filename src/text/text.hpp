#pragma once
// Small text operations that several modules need, kept once. ASCII only:
// every use is on protocol text (header names, JSON keys, hex digits,
// addresses), never on text for people.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace text {

// Equal but for ASCII letter case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// True when `needle` occurs in `text`, ASCII letter case aside.
bool containsIgnoreCase(std::string_view text, std::string_view needle);

// `s` without the blanks (spaces and tabs) at either end.
std::string_view trimBlanks(std::string_view s);

// Each byte as two lower-case hexadecimal digits.
std::string hexEncode(std::span<const unsigned char> bytes);

struct HostPort {
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
};

// "HOST:PORT" (HOST may be "[v6]"): the host as written and a decimal port
// of one to five digits up to 65535. No name is looked up.
std::optional<HostPort> splitHostPort(std::string_view text);

}  // namespace text
