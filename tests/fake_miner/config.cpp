#include "config.hpp"

#include <utility>  // before Boost under C++23
#include <boost/asio/ip/address_v4.hpp>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace fake_miner {
namespace {

using Json = nlohmann::json;

[[noreturn]] void wrong(const std::string& what) {
  throw std::runtime_error("fake miner config: " + what);
}

std::uint32_t addressNumber(const std::string& text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v4(text, ec);
  if (ec) wrong("not an IPv4 address: " + text);
  const std::uint32_t n = address.to_uint();
  if ((n >> 24) != 127) wrong("not a loopback address: " + text);
  return n;
}

std::string addressText(std::uint32_t n) {
  return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." +
         std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255);
}

std::string substitute(std::string text, const std::string& address) {
  const std::string last = address.substr(address.rfind('.') + 1);
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{ip}", address},
                                   std::pair<std::string, std::string>{"{last}", last}}) {
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// The bytes written as hexadecimal digits in `hex`, two to a byte, for reply
// bodies that a JSON text cannot carry (text that is not UTF-8).
std::string bytesFromHex(const std::string& hex) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) wrong("bodyHex is not hexadecimal: " + hex);
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) wrong("bodyHex is not hexadecimal: " + hex);
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

Behaviour behaviourNamed(const std::string& name) {
  static const std::map<std::string, Behaviour> names = {
      {"normal", Behaviour::normal},
      {"hang-after-headers", Behaviour::hangAfterHeaders},
      {"reset-mid-body", Behaviour::resetMidBody},
      {"endless-body", Behaviour::endlessBody},
      {"garbage", Behaviour::garbage},
      {"close-at-once", Behaviour::closeAtOnce},
      {"one-byte-per-second", Behaviour::oneBytePerSecond},
      {"huge-body", Behaviour::hugeBody}};
  auto it = names.find(name);
  if (it == names.end()) wrong("unknown behaviour: " + name);
  return it->second;
}

AuthMode authNamed(const std::string& name) {
  if (name == "digest") return AuthMode::digest;
  if (name == "none") return AuthMode::none;
  if (name == "no-challenge") return AuthMode::noChallenge;
  if (name == "reject-all") return AuthMode::rejectAll;
  wrong("unknown auth: " + name);
}

Reply replyFrom(const Json& j, const std::string& address) {
  Reply reply;
  if (j.is_string()) {
    reply.body = substitute(j.get<std::string>(), address);
    return reply;
  }
  if (!j.is_object()) wrong("a reply is a text or an object");
  reply.status = j.value("status", 200);
  if (j.contains("json")) reply.body = substitute(j["json"].dump(), address);
  if (j.contains("body")) reply.body = substitute(j["body"].get<std::string>(), address);
  if (j.contains("bodyHex")) reply.body = bytesFromHex(j["bodyHex"].get<std::string>());
  reply.contentType = j.value("contentType", reply.contentType);
  reply.delay = std::chrono::milliseconds(j.value("delayMs", 0));
  reply.behaviour = behaviourNamed(j.value("behaviour", std::string("normal")));
  reply.gzip = j.value("gzip", false);
  reply.hugeBytes = j.value("hugeBytes", reply.hugeBytes);
  return reply;
}

MinerConfig minerFrom(const Json& entry, const std::string& address) {
  MinerConfig miner = defaultMiner(address);
  miner.port = entry.value("port", miner.port);
  miner.auth = authNamed(entry.value("auth", std::string("digest")));
  DigestSettings& d = miner.digest;
  d.user = entry.value("user", d.user);
  d.password = entry.value("password", d.password);
  d.realm = entry.value("realm", d.realm);
  d.algorithm = entry.value("algorithm", d.algorithm);
  d.quoteAlgorithm = entry.value("quoteAlgorithm", d.quoteAlgorithm);
  d.qop = entry.value("qop", d.qop);
  d.opaque = entry.value("opaque", d.opaque);
  if (entry.contains("challenge")) d.rawChallenge = entry["challenge"].get<std::string>();
  miner.delay = std::chrono::milliseconds(entry.value("delayMs", 0));
  miner.readBodyFirst = entry.value("readBodyFirst", miner.readBodyFirst);
  if (entry.contains("reboot")) {
    const Json& r = entry["reboot"];
    Reboot reboot;
    reboot.silence = std::chrono::milliseconds(r.value("silenceMs", 0));
    reboot.forever = r.value("forever", false);
    if (r.contains("newBuild")) reboot.newBuild = r["newBuild"].get<std::string>();
    miner.reboot = reboot;
  }
  if (entry.contains("replies")) {
    for (const auto& [path, reply] : entry["replies"].items()) {
      miner.replies[path] = replyFrom(reply, address);
    }
  }
  return miner;
}

}  // namespace

std::vector<MinerConfig> minersFromJson(const std::string& text) {
  Json root;
  try {
    root = Json::parse(text);
    std::vector<MinerConfig> miners;
    if (!root.contains("miners") || !root["miners"].is_array()) wrong("no \"miners\" list");
    for (const Json& entry : root["miners"]) {
      if (entry.contains("address")) {
        const std::string address = entry["address"].get<std::string>();
        addressNumber(address);
        miners.push_back(minerFrom(entry, address));
      } else if (entry.contains("first") && entry.contains("last")) {
        const std::uint32_t first = addressNumber(entry["first"].get<std::string>());
        const std::uint32_t last = addressNumber(entry["last"].get<std::string>());
        if (last < first || last - first >= 65536) wrong("bad block " + entry.dump());
        for (std::uint32_t n = first; n <= last; ++n)
          miners.push_back(minerFrom(entry, addressText(n)));
      } else {
        wrong("an entry needs \"address\", or \"first\" and \"last\"");
      }
    }
    return miners;
  } catch (const Json::exception& e) {
    wrong(e.what());
  }
}

}  // namespace fake_miner
