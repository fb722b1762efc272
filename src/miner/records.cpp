#include "miner/records.hpp"
#include "text/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

namespace miner {
namespace {

using Json = nlohmann::ordered_json;  // keeps the members in the order sent

template <class Record, class Field>
struct FieldSpec {
  std::string_view key;
  Field Record::*member;
};

template <class Record, class Field>
constexpr FieldSpec<Record, Field> field(std::string_view key, Field Record::*member) {
  return {key, member};
}

// The JSON keys of every record, in one place.
template <class Record>
constexpr auto fieldsOf();

template <>
constexpr auto fieldsOf<SystemInfo>() {
  return std::make_tuple(
      field("minertype", &SystemInfo::MinerType), field("nettype", &SystemInfo::NetType),
      field("netdevice", &SystemInfo::NetDevice), field("macaddr", &SystemInfo::MacAddr),
      field("hostname", &SystemInfo::HostName), field("ipaddress", &SystemInfo::IpAddress),
      field("netmask", &SystemInfo::NetMask), field("gateway", &SystemInfo::Gateway),
      field("dnsservers", &SystemInfo::DnsServers), field("system_mode", &SystemInfo::SystemMode),
      field("system_kernel_version", &SystemInfo::SystemKernelVersion),
      field("system_filesystem_version", &SystemInfo::SystemFilesystemVersion),
      field("firmware_type", &SystemInfo::FirmwareType), field("serinum", &SystemInfo::Sn));
}

template <>
constexpr auto fieldsOf<Pool>() {
  return std::make_tuple(field("url", &Pool::Url), field("user", &Pool::User),
                         field("pass", &Pool::Pass));
}

template <>
constexpr auto fieldsOf<Conf>() {
  return std::make_tuple(field("pools", &Conf::Pools));
}

template <>
constexpr auto fieldsOf<ProtectData>() {
  return std::make_tuple(field("pools", &ProtectData::Pools), field("status", &ProtectData::Status),
                         field("id", &ProtectData::Id), field("timestamp", &ProtectData::Timestamp),
                         field("sn", &ProtectData::Sn), field("type", &ProtectData::Ty));
}

template <>
constexpr auto fieldsOf<ProtectInfo>() {
  return std::make_tuple(field("status", &ProtectInfo::Status),
                         field("message", &ProtectInfo::Message),
                         field("data", &ProtectInfo::Data));
}

template <>
constexpr auto fieldsOf<mtype>() {
  return std::make_tuple(field("miner_type", &mtype::MinerType), field("subtype", &mtype::Subtype));
}

template <>
constexpr auto fieldsOf<CgiRespond>() {
  return std::make_tuple(field("stats", &CgiRespond::Stats), field("code", &CgiRespond::Code),
                         field("msg", &CgiRespond::Msg));
}

// The reader's own error for a value of the wrong type, worded as it words
// its conversions ("type must be string, but is number").
Json::type_error typeError(const char* expected, const Json& value) {
  return Json::type_error::create(
      302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

// The three shapes a field can have. Every conversion throws the JSON
// reader's own type error on a mismatch; null has been handled before.
void decodeValue(const Json& value, std::string& out) { out = value.get<std::string>(); }

template <class Record>
void decodeRecord(const Json& value, Record& out);

template <class Element>
void decodeValue(const Json& value, std::vector<Element>& out) {
  if (!value.is_array()) throw typeError("array", value);
  for (const Json& item : value) {
    Element element{};
    decodeRecord(item, element);
    out.push_back(std::move(element));
  }
}

template <class Record>
void decodeValue(const Json& value, Record& out) {
  decodeRecord(value, out);
}

template <class Record>
void decodeRecord(const Json& value, Record& out) {
  if (value.is_null()) return;
  if (!value.is_object()) throw typeError("object", value);
  constexpr auto fields = fieldsOf<Record>();
  for (const auto& [key, member] : value.items()) {
    std::apply(
        [&](const auto&... field) {
          // The first field whose key matches takes the value.
          const auto tryField = [&](const auto& s) {
            if (!text::equalsIgnoreCase(key, s.key)) return false;
            if (!member.is_null()) decodeValue(member, out.*(s.member));
            return true;
          };
          (tryField(field) || ...);
        },
        fields);
  }
}

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool within(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0 when it is
// ill-formed; then `bad` is its maximal subpart, the bytes that one U+FFFD
// replaces (at least one). The ranges are those of the Unicode standard's
// table of well-formed byte sequences, which leave out overlong forms,
// surrogates and code points above U+10FFFF.
std::size_t sequenceAt(std::string_view text, std::size_t at, std::size_t& bad) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) {
    return 1;
  } else if (within(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (within(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (within(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size() || !within(static_cast<unsigned char>(text[at + i]), low, high)) {
      bad = i;
      return 0;
    }
    low = 0x80, high = 0xBF;  // the range of every later byte
  }
  return length;
}

// The value of the four hexadecimal digits at `at`, or -1.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Miners send text that is not UTF-8 (GBK names) and escapes of half a
// surrogate pair, both of which the JSON reader refuses, failing the whole
// reply for one name. Inside the body's strings, every ill-formed UTF-8
// sequence (by maximal subparts, as browsers decode) and every unpaired
// surrogate escape becomes U+FFFD. Outside strings nothing changes, so a body
// that is not JSON fails as it would have. The strings are found by the
// reader's own rules: a quote opens one, a backslash escapes the byte behind
// it, a quote closes it. Answers nothing when the body needs no change.
std::optional<std::string> replaceBadText(std::string_view body) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // body[0, copied) is in `out`
  const auto replace = [&](std::size_t at, std::size_t length) {
    if (!out) out.emplace().reserve(body.size() + 16);
    out->append(body.substr(copied, at - copied));
    out->append(kReplacement);
    copied = at + length;
  };

  bool inString = false;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (!inString) {
      inString = c == '"';
      ++i;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      std::size_t bad = 0;
      const std::size_t length = sequenceAt(body, i, bad);
      if (length == 0) replace(i, bad);
      i += length ? length : bad;
    } else if (c == '"') {
      inString = false;
      ++i;
    } else if (c != '\\' || i + 1 >= body.size()) {
      ++i;
    } else if (body[i + 1] != 'u') {
      // Any other escape is two bytes, unless a byte that is not ASCII
      // follows; that one is the reader's to refuse, after its own check.
      i += static_cast<unsigned char>(body[i + 1]) < 0x80 ? 2 : 1;
    } else {
      const int unit = hex4(body, i + 2);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int next = body.substr(i + 6, 2) == "\\u" ? hex4(body, i + 8) : -1;
        const bool paired = next >= 0xDC00 && next <= 0xDFFF;
        if (!paired) replace(i, 6);
        i += paired ? 12 : 6;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6);
        i += 6;
      } else {
        // Any other code unit stays; a "\u" without four hexadecimal digits
        // is the reader's to refuse.
        i += unit >= 0 ? 6 : 2;
      }
    }
  }
  if (out) out->append(body.substr(copied));
  return out;
}

}  // namespace

// The one place where the JSON reader's failures become this module's errors.
template <class Record>
Status decode(std::string_view body, Record& out) {
  try {
    const std::optional<std::string> replaced = replaceBadText(body);
    decodeRecord(Json::parse(replaced ? std::string_view(*replaced) : body), out);
    return {};
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

template Status decode(std::string_view, SystemInfo&);
template Status decode(std::string_view, Pool&);
template Status decode(std::string_view, Conf&);
template Status decode(std::string_view, ProtectData&);
template Status decode(std::string_view, ProtectInfo&);
template Status decode(std::string_view, mtype&);
template Status decode(std::string_view, CgiRespond&);

}  // namespace miner
