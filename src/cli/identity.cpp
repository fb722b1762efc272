#include "cli/identity.hpp"

#include <cctype>

#include "text/text.hpp"

namespace cli {

Identity Identity::of(std::string_view mac, std::string_view serial) {
  Identity identity;
  std::string digits;
  for (char c : text::trimBlanks(mac)) {
    if (c == ':' || c == '-' || c == '.' || c == ' ') continue;
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const bool hex =
      digits.size() == 12 && digits.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (hex) {
    for (std::size_t i = 0; i < 12; i += 2) {
      if (i > 0) identity.mac += ':';
      identity.mac += digits.substr(i, 2);
    }
  } else {
    // Not a MAC as written anywhere: kept as told, so that it still only
    // matches itself.
    for (char c : text::trimBlanks(mac))
      identity.mac += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (char c : text::trimBlanks(serial))
    identity.serial += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return identity;
}

}  // namespace cli
