#include "miner/digest.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/crypto.hpp"

namespace miner {
namespace {

// First occurrence of name="value" with a value of one or more characters
// that stops at the next double quote. An occurrence that does not fit (an
// empty value, no closing quote) is skipped and the search goes on.
std::string findQuoted(std::string_view text, std::string_view name, bool (*allowed)(char)) {
  const std::string opener = std::string(name) + "=\"";
  for (size_t at = text.find(opener); at != std::string_view::npos;
       at = text.find(opener, at + 1)) {
    const size_t start = at + opener.size();
    size_t end = start;
    while (end < text.size() && text[end] != '"' && allowed(text[end])) ++end;
    if (end > start && end < text.size() && text[end] == '"') {
      return std::string(text.substr(start, end - start));
    }
  }
  return {};
}

bool anyButLineEnd(char c) { return c != '\n' && c != '\r'; }
bool noBlankOrComma(char c) { return c != ' ' && c != '\t' && c != ',' && anyButLineEnd(c); }

// True when the comma-separated qop list offers `token` as one of its entries.
bool offers(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (text::trimBlanks(list.substr(0, comma)) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Challenge parseChallenge(std::string_view value) {
  Challenge c;
  c.realm = findQuoted(value, "realm", anyButLineEnd);
  c.nonce = findQuoted(value, "nonce", anyButLineEnd);
  c.opaque = findQuoted(value, "opaque", anyButLineEnd);
  c.qop = findQuoted(value, "qop", anyButLineEnd);
  c.algorithm = findQuoted(value, "algorithm", noBlankOrComma);
  return c;
}

std::string hexDigest(DigestHash hash, std::string_view data) {
  const std::string_view pieces[] = {data};
  return hexDigest(hash, pieces);
}

std::string hexDigest(DigestHash hash, std::span<const std::string_view> pieces) {
  auto hex = hash == DigestHash::md5 ? platform::md5Hex(pieces) : platform::sha256Hex(pieces);
  // Only a broken crypto library gets here; nothing sensible can go on.
  if (!hex) throw std::runtime_error(hex.error().message);
  return std::move(*hex);
}

Result<std::string> authorization(const Challenge& challenge, const DigestRequest& request,
                                  std::string_view user, std::string_view password,
                                  std::optional<std::string_view> cnonceSeam,
                                  std::uint32_t nonceCount) {
  const std::string& algorithm = challenge.algorithm;
  DigestHash hash;
  bool session = false;
  if (algorithm.empty() || text::equalsIgnoreCase(algorithm, "MD5")) {
    hash = DigestHash::md5;
  } else if (text::equalsIgnoreCase(algorithm, "MD5-sess")) {
    hash = DigestHash::md5;
    session = true;
  } else if (text::equalsIgnoreCase(algorithm, "SHA-256")) {
    hash = DigestHash::sha256;
  } else if (text::equalsIgnoreCase(algorithm, "SHA-256-sess")) {
    hash = DigestHash::sha256;
    session = true;
  } else {
    return fail("unsupported digest algorithm \"" + algorithm + "\"");
  }
  const auto H = [hash](std::string_view data) { return hexDigest(hash, data); };

  std::string qop;
  if (challenge.qop.find("auth-int") != std::string::npos) {
    qop = "auth-int";
  } else if (challenge.qop.empty() || offers(challenge.qop, "auth")) {
    qop = "auth";
  } else {
    return fail("unsupported digest qop \"" + challenge.qop + "\"");
  }

  std::string cnonce;
  if (cnonceSeam) {
    cnonce = *cnonceSeam;
  } else {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    cnonce = H(std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
               ":" + std::string(user));
  }
  char ncText[9];
  std::snprintf(ncText, sizeof ncText, "%08x", static_cast<unsigned>(nonceCount));
  const std::string_view nc = ncText;

  std::string a1 = std::string(user) + ":" + challenge.realm + ":" + std::string(password);
  if (session) a1 = H(a1) + ":" + challenge.nonce + ":" + cnonce;
  std::string a2 = std::string(request.method) + ":" + std::string(request.uri);
  if (qop == "auth-int") {
    a2 +=
        ":" + (request.bodyPieces.empty() ? H(request.body) : hexDigest(hash, request.bodyPieces));
  }
  const std::string response = H(H(a1) + ":" + challenge.nonce + ":" + std::string(nc) + ":" +
                                 cnonce + ":" + qop + ":" + H(a2));

  std::string header = "Digest ";
  bool first = true;
  const auto add = [&](std::string_view name, std::string_view value, bool quoted) {
    if (value.empty()) return;
    if (!first) header += ", ";
    first = false;
    header += name;
    header += quoted ? "=\"" : "=";
    header += value;
    if (quoted) header += '"';
  };
  add("username", user, true);
  add("realm", challenge.realm, true);
  add("nonce", challenge.nonce, true);
  add("uri", request.uri, true);
  add("response", response, true);
  add("algorithm", algorithm, false);
  add("cnonce", cnonce, true);
  add("opaque", challenge.opaque, true);
  add("qop", qop, false);
  add("nc", nc, false);
  return header;
}

std::optional<DigestSession::Reuse> DigestSession::next() {
  std::lock_guard lock(mutex_);
  if (!challenge_) return std::nullopt;
  return Reuse{*challenge_, ++used_};
}

void DigestSession::keep(Challenge challenge) {
  std::lock_guard lock(mutex_);
  challenge_ = std::move(challenge);
  used_ = 1;
}

}  // namespace miner
