#include "digest_check.hpp"

#ifdef _WIN32
#include <array>
#include <span>

#include "platform/crypto.hpp"
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

#include <cctype>
#include <sstream>

namespace fake_miner {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string toHex(const unsigned char* bytes, size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

#ifdef _WIN32
// No OpenSSL for Windows here: the system's hashes, through the program's
// own seam. The Digest rules above them stay this checker's own.
std::string hashHex(bool sha256, std::string_view data) {
  const std::string_view pieces[] = {data};
  return (sha256 ? platform::sha256Hex(pieces) : platform::md5Hex(pieces)).value();
}

std::string newNonce() {
  std::array<unsigned char, 16> bytes{};
  (void)platform::randomBytes(bytes);
  return toHex(bytes.data(), bytes.size());
}
#else
std::string hashHex(bool sha256, std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, sha256 ? EVP_sha256() : EVP_md5(), nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, out, &length);
  EVP_MD_CTX_free(ctx);
  return toHex(out, length);
}

std::string newNonce() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  return toHex(bytes, sizeof bytes);
}
#endif

std::string challengeFor(const DigestSettings& s, const std::string& nonce) {
  std::string text = "Digest realm=\"" + s.realm + "\"";
  if (!s.qop.empty()) text += ", qop=\"" + s.qop + "\"";
  text += ", nonce=\"" + nonce + "\"";
  if (!s.opaque.empty()) text += ", opaque=\"" + s.opaque + "\"";
  if (!s.algorithm.empty()) {
    text += s.quoteAlgorithm ? ", algorithm=\"" + s.algorithm + "\"" : ", algorithm=" + s.algorithm;
  }
  return text;
}

std::map<std::string, std::string> authParams(std::string_view header) {
  std::map<std::string, std::string> params;
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == ',')) ++i;
  };
  skipBlanks();
  const size_t schemeEnd = header.find(' ', i);
  if (schemeEnd == std::string_view::npos || lower(header.substr(i, schemeEnd - i)) != "digest") {
    return params;
  }
  i = schemeEnd;
  while (true) {
    skipBlanks();
    if (i >= header.size()) break;
    const size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name = lower(header.substr(i, eq - i));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    i = eq + 1;
    while (i < header.size() && header[i] == ' ') ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      ++i;
      while (i < header.size() && header[i] != '"') {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value.push_back(header[i++]);
      }
      ++i;  // closing quote
    } else {
      while (i < header.size() && header[i] != ',' && header[i] != ' ')
        value.push_back(header[i++]);
    }
    params.emplace(std::move(name), std::move(value));
  }
  return params;
}

bool answerIsValid(const DigestSettings& s, std::string_view authorization, std::string_view method,
                   std::string_view target, std::string_view body,
                   const std::function<bool(const std::string&)>& issued) {
  auto p = authParams(authorization);
  if (p.empty()) return false;
  const auto get = [&](const char* name) {
    auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
  };
  if (get("username") != s.user || get("realm") != s.realm || get("uri") != target) return false;
  const std::string nonce = get("nonce");
  if (!issued(nonce)) return false;
  if (!s.opaque.empty() && get("opaque") != s.opaque) return false;

  const std::string algorithm = lower(s.algorithm.empty() ? "MD5" : s.algorithm);
  const bool sha256 = algorithm.starts_with("sha-256");
  const bool session = algorithm.ends_with("-sess");
  if (!get("algorithm").empty() && lower(get("algorithm")) != algorithm) return false;
  const auto H = [sha256](std::string_view data) { return hashHex(sha256, data); };

  const std::string qop = get("qop");
  const std::string cnonce = get("cnonce");
  const std::string nc = get("nc");
  if (!qop.empty()) {
    // The qop must be one that was offered; a challenge without qop accepts
    // the common "auth" answer.
    bool offered = s.qop.empty() && qop == "auth";
    std::stringstream list(s.qop);
    for (std::string token; std::getline(list, token, ',');) {
      while (!token.empty() && token.front() == ' ') token.erase(token.begin());
      while (!token.empty() && token.back() == ' ') token.pop_back();
      if (token == qop) offered = true;
    }
    if (!offered || cnonce.empty() || nc.empty()) return false;
  }

  std::string ha1 = H(s.user + ":" + s.realm + ":" + s.password);
  if (session) ha1 = H(ha1 + ":" + nonce + ":" + cnonce);
  std::string a2 = std::string(method) + ":" + std::string(target);
  if (qop == "auth-int") a2 += ":" + H(body);
  const std::string ha2 = H(a2);
  const std::string expected =
      qop.empty() ? H(ha1 + ":" + nonce + ":" + ha2)
                  : H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
  return get("response") == expected;
}

}  // namespace fake_miner
