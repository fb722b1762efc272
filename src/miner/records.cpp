#include "miner/records.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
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

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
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
            if (!equalsIgnoreCase(key, s.key)) return false;
            if (!member.is_null()) decodeValue(member, out.*(s.member));
            return true;
          };
          (tryField(field) || ...);
        },
        fields);
  }
}

}  // namespace

// The one place where the JSON reader's failures become this module's errors.
template <class Record>
Status decode(std::string_view body, Record& out) {
  try {
    decodeRecord(Json::parse(body), out);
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
