#pragma once
// The hashes and random bytes the miners' Digest authentication and the
// upload's form boundary need: from OpenSSL's libcrypto on POSIX, from the
// system's cryptography API (bcrypt) on Windows, where no OpenSSL comes with
// the system. Thread-safe.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace platform {

// The lower-case hex digest of the concatenation of `pieces`, fed in order,
// so that a large body never has to be copied into one buffer.
Result<std::string> md5Hex(std::span<const std::string_view> pieces);
Result<std::string> sha256Hex(std::span<const std::string_view> pieces);

// A SHA-256 fed piece by piece, for bytes that are never all held at once
// (a file streamed through it). Belongs to one thread at a time; move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The lower-case hex digest of everything fed so far; afterwards the
  // object takes nothing more.
  Result<std::string> finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills `out` from the system's cryptographically secure generator.
Status randomBytes(std::span<unsigned char> out);

}  // namespace platform
