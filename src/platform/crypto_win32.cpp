#include "platform/crypto.hpp"
#include "text/text.hpp"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {
namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// One hash over the pieces. The algorithm provider is opened per call:
// cheap next to the exchanges it serves, and nothing is shared by threads.
Result<std::string> hexDigest(LPCWSTR algorithm, std::span<const std::string_view> pieces) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0))) {
    return fail("message digest failed");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  DWORD length = 0;
  DWORD got = 0;
  bool ok =
      succeeded(BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                  sizeof length, &got, 0)) &&
      succeeded(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
  for (std::string_view piece : pieces) {
    // BCryptHashData takes a ULONG count: feed a huge piece in parts.
    while (ok && !piece.empty()) {
      const std::size_t part = std::min<std::size_t>(piece.size(), 1u << 30);
      ok = succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                                    static_cast<ULONG>(part), 0));
      piece.remove_prefix(part);
    }
  }
  std::vector<unsigned char> out(ok ? length : 0);
  ok = ok && succeeded(BCryptFinishHash(hash, out.data(), length, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(provider, 0);
  if (!ok) return fail("message digest failed");
  return text::hexEncode(out);
}

}  // namespace

Result<std::string> md5Hex(std::span<const std::string_view> pieces) {
  return hexDigest(BCRYPT_MD5_ALGORITHM, pieces);
}

Result<std::string> sha256Hex(std::span<const std::string_view> pieces) {
  return hexDigest(BCRYPT_SHA256_ALGORITHM, pieces);
}

struct Sha256::State {
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  State() {
    ok = succeeded(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
         succeeded(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (provider != nullptr) BCryptCloseAlgorithmProvider(provider, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  State& s = *state_;
  while (s.ok && !bytes.empty()) {
    const std::size_t part = std::min<std::size_t>(bytes.size(), 1u << 30);
    s.ok =
        succeeded(BCryptHashData(s.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                 static_cast<ULONG>(part), 0));
    bytes.remove_prefix(part);
  }
}

Result<std::string> Sha256::finishHex() {
  State& s = *state_;
  std::vector<unsigned char> out(32);
  s.ok = s.ok && succeeded(BCryptFinishHash(s.hash, out.data(), 32, 0));
  if (!s.ok) return fail("message digest failed");
  s.ok = false;
  return text::hexEncode(out);
}

Status randomBytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), 1u << 30);
    if (!succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return fail("no random bytes");
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace platform
