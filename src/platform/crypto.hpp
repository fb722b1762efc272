#pragma once
// The hashes and random bytes the miners' Digest authentication and the
// upload's form boundary need: from OpenSSL's libcrypto on POSIX, from the
// system's cryptography API (bcrypt) on Windows, where no OpenSSL comes with
// the system. Thread-safe.

#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace platform {

// The lower-case hex digest of the concatenation of `pieces`, fed in order,
// so that a large body never has to be copied into one buffer.
Result<std::string> md5Hex(std::span<const std::string_view> pieces);
Result<std::string> sha256Hex(std::span<const std::string_view> pieces);

// Fills `out` from the system's cryptographically secure generator.
Status randomBytes(std::span<unsigned char> out);

}  // namespace platform
