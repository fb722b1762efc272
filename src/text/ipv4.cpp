#include "text/ipv4.hpp"

namespace text {

std::optional<unsigned> ipv4Part(std::string_view text, Ipv4Rules rules) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  if (rules == Ipv4Rules::canonical && text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

std::optional<Ipv4> Ipv4::parse(std::string_view text, Ipv4Rules rules) {
  std::uint32_t number = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto value = ipv4Part(text.substr(0, dot), rules);
    if (!value) return std::nullopt;
    number = number << 8 | *value;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return Ipv4(number);
}

std::string Ipv4::text() const {
  return std::to_string(number_ >> 24) + "." + std::to_string((number_ >> 16) & 255) + "." +
         std::to_string((number_ >> 8) & 255) + "." + std::to_string(number_ & 255);
}

}  // namespace text
