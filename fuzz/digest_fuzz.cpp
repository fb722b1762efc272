// Fuzzes the reading of a Digest challenge and the answer written for it.
// Input: the WWW-Authenticate value; a fixed client nonce keeps runs
// reproducible.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "miner/digest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  miner::Challenge challenge = miner::parseChallenge(text);
  miner::DigestRequest request{"POST", "/cgi-bin/upgrade.cgi", text.substr(0, 64)};
  auto answer = miner::authorization(challenge, request, "root", "root", "0a4f113b");
  if (answer && answer->rfind("Digest ", 0) != 0) std::abort();
  return 0;
}
