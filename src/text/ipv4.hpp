#pragma once
// An IPv4 address as one value: parsed once where a text comes in (the
// page's range entries, the saved range list, norvyn-cli's targets, a
// scan's addresses), carried as a number, written as dotted decimal where
// a text goes out (the probe's URLs, the rows, the command line's lists).
// Pure; thread-safe.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Which texts count as an address. Both want four parts joined by points,
// each one to three decimal digits from 0 to 255, and nothing before or
// after, not even a blank.
enum class Ipv4Rules {
  // The page's (its Add button's pattern): leading zeros are allowed, so
  // "192.168.001.010" is 192.168.1.10.
  page,
  // norvyn-cli's: no leading zeros, so that no other tool can read a part
  // as octal. Exactly the texts Ipv4::text writes, and the form in which
  // every address goes out in a URL (miner::urlHost).
  canonical,
};

class Ipv4 {
 public:
  constexpr Ipv4() = default;
  // The first part in the highest byte.
  constexpr explicit Ipv4(std::uint32_t number) : number_(number) {}

  static std::optional<Ipv4> parse(std::string_view text, Ipv4Rules rules = Ipv4Rules::page);

  constexpr std::uint32_t number() const { return number_; }
  // The first three parts, as one number.
  constexpr std::uint32_t network() const { return number_ >> 8; }
  constexpr unsigned lastPart() const { return number_ & 255; }
  // Dotted decimal without leading zeros.
  std::string text() const;

  constexpr auto operator<=>(const Ipv4&) const = default;

 private:
  std::uint32_t number_ = 0;
};

// One part of an address by `rules`, as a number.
std::optional<unsigned> ipv4Part(std::string_view text, Ipv4Rules rules = Ipv4Rules::page);

}  // namespace text
