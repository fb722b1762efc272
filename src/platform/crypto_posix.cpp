#include "platform/crypto.hpp"
#include "text/text.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace platform {
namespace {

Result<std::string> hexDigest(const EVP_MD* md, std::span<const std::string_view> pieces) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  bool ok = context && EVP_DigestInit_ex(context.get(), md, nullptr) == 1;
  for (std::string_view piece : pieces) {
    ok = ok && EVP_DigestUpdate(context.get(), piece.data(), piece.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(context.get(), out, &length) == 1;
  if (!ok) return fail("message digest failed");
  return text::hexEncode({out, length});
}

}  // namespace

Result<std::string> md5Hex(std::span<const std::string_view> pieces) {
  return hexDigest(EVP_md5(), pieces);
}

Result<std::string> sha256Hex(std::span<const std::string_view> pieces) {
  return hexDigest(EVP_sha256(), pieces);
}

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free};
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  State& s = *state_;
  s.ok = s.ok && EVP_DigestUpdate(s.context.get(), bytes.data(), bytes.size()) == 1;
}

Result<std::string> Sha256::finishHex() {
  State& s = *state_;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  s.ok = s.ok && EVP_DigestFinal_ex(s.context.get(), out, &length) == 1;
  if (!s.ok) return fail("message digest failed");
  s.ok = false;
  return text::hexEncode({out, length});
}

Status randomBytes(std::span<unsigned char> out) {
  // RAND_bytes takes an int count: feed a huge span in pieces.
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), 1u << 30);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) return fail("no random bytes");
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace platform
