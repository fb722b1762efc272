#pragma once
// HTTP Digest access authentication (RFC 2617), client side: reading a
// miner's challenge and writing the Authorization header that answers it.
//
// The reading is deliberately simple and matches what the miners send: each
// parameter is searched for anywhere in the WWW-Authenticate value and its
// first occurrence counts; only quoted values are recognised, so an unquoted
// algorithm=MD5 counts as absent (which means MD5, and no algorithm parameter
// in the answer). The answer always takes the form with qop, nc 00000001 and
// a fresh client nonce, since every call starts a new authentication.
//
// Pure functions; thread-safe.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace miner {

// The challenge parameters as found; an empty text means "absent".
struct Challenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string qop;
  std::string algorithm;
};

Challenge parseChallenge(std::string_view wwwAuthenticate);

enum class DigestHash { md5, sha256 };

// Lowercase hexadecimal digest of `data` (32 digits for MD5, 64 for SHA-256).
std::string hexDigest(DigestHash hash, std::string_view data);
// The same over the pieces joined, without joining them.
std::string hexDigest(DigestHash hash, std::span<const std::string_view> pieces);

// What a request contributes to the answer.
struct DigestRequest {
  std::string_view method;
  std::string_view uri;   // path and query of the request URL
  std::string_view body;  // whole request body; empty when there is none
  // A body in pieces, taken instead of `body` when not empty.
  std::span<const std::string_view> bodyPieces = {};
};

// The value of the Authorization header answering `challenge` for `request`.
// `cnonce` is the client nonce to use; when not given, a fresh one is made
// from the current time and the user name. Fails when the challenge names a
// hash other than MD5 or SHA-256 (and their -sess forms), or offers a qop
// without "auth" and "auth-int": the miner would refuse any answer we sent.
Result<std::string> authorization(const Challenge& challenge, const DigestRequest& request,
                                  std::string_view user, std::string_view password,
                                  std::optional<std::string_view> cnonce = std::nullopt);

}  // namespace miner
