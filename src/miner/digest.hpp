#pragma once
// HTTP Digest access authentication (RFC 2617), client side: reading a
// miner's challenge and writing the Authorization header that answers it.
//
// The reading is deliberately simple and matches what the miners send: each
// parameter is searched for anywhere in the WWW-Authenticate value and its
// first occurrence counts; only quoted values are recognised, so an unquoted
// algorithm=MD5 counts as absent (which means MD5, and no algorithm parameter
// in the answer). The answer always takes the form with qop and a fresh
// client nonce; its nonce count is 00000001, since every call starts a new
// authentication, unless a DigestSession answers a miner's last challenge
// again with its count raised.
//
// Pure functions, and DigestSession, thread-safe.

#include <cstdint>
#include <mutex>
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
// `nonceCount` is how many answers to this nonce there have been, this one
// included (written as eight hexadecimal digits).
Result<std::string> authorization(const Challenge& challenge, const DigestRequest& request,
                                  std::string_view user, std::string_view password,
                                  std::optional<std::string_view> cnonce = std::nullopt,
                                  std::uint32_t nonceCount = 1);

// One miner's last challenge, kept by a caller that talks to that miner
// several times in a row (the model query, then the upload), so that the
// next request carries its answer when first sent: the same nonce, its
// count raised (RFC 7616, section 3.4). A request with a large body is then
// never cut short by a 401 and sent again. A miner that no longer takes the
// nonce (it went stale) challenges the request anew, which is then answered
// as usual and kept. Thread-safe.
class DigestSession {
 public:
  struct Reuse {
    Challenge challenge;
    std::uint32_t nonceCount;
  };
  // The challenge to answer at once, with the count this answer takes;
  // nothing until a challenge was kept.
  std::optional<Reuse> next();
  // A challenge just answered with count 1.
  void keep(Challenge challenge);

 private:
  std::mutex mutex_;
  std::optional<Challenge> challenge_;  // guarded by mutex_
  std::uint32_t used_ = 0;              // guarded by mutex_: answers given to its nonce
};

}  // namespace miner
