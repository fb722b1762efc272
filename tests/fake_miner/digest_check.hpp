#pragma once
// The server side of Digest authentication for the fake miners: writing a
// challenge and checking a client's answer (RFC 2617, with the SHA-256
// hashes of RFC 7616). Written apart from the client so that a test of the
// client checks it against a second implementation. Pure functions.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "fake_miner.hpp"

namespace fake_miner {

// WWW-Authenticate value for `settings` with `nonce`.
std::string challengeFor(const DigestSettings& settings, const std::string& nonce);

// Parameters of an Authorization header, names in lower case, quoted values
// unescaped. Empty when the scheme is not Digest.
std::map<std::string, std::string> authParams(std::string_view authorization);

// True when `authorization` answers a challenge of `settings` correctly for
// this request; `issued` tells whether a nonce was handed out by this miner.
bool answerIsValid(const DigestSettings& settings, std::string_view authorization,
                   std::string_view method, std::string_view target, std::string_view body,
                   const std::function<bool(const std::string&)>& issued);

// A fresh random nonce.
std::string newNonce();

// Lowercase hex digest; `sha256` false means MD5.
std::string hashHex(bool sha256, std::string_view data);

}  // namespace fake_miner
