#include "miner/queries.hpp"

#include "miner/http.hpp"
#include "miner/settings.hpp"

namespace miner {
namespace {

// A reply that does not decode, sent with 401 after the authorised repeat:
// the miner turned the device credentials down.
Error undecoded(Error error, const DeviceReply& reply) {
  if (reply.status == 401) error.kind = ErrorKind::unauthorized;
  return error;
}

template <class Record>
Result<Record> query(const std::string& ip, const std::string& path, std::chrono::seconds timeout) {
  auto reply = deviceRoundTrip("GET", ip, devicePort, path, std::nullopt, timeout);
  if (!reply) return std::unexpected(reply.error());
  Record record{};
  if (auto decoded = decode(reply->body, record); !decoded)
    return std::unexpected(undecoded(decoded.error(), *reply));
  return record;
}

}  // namespace

Result<SystemInfo> GetSystemInfo(const std::string& ip) {
  return query<SystemInfo>(ip, "/cgi-bin/get_system_info.cgi", getSystemInfoTimeout);
}

std::pair<Conf, Status> GetMinerConf(const std::string& ip) {
  auto reply = deviceRoundTrip("GET", ip, devicePort, "/cgi-bin/get_miner_conf.cgi", std::nullopt,
                               getConfTimeout);
  if (!reply) return {Conf{}, std::unexpected(reply.error())};
  Conf conf;
  Status decoded = decode(reply->body, conf);
  if (!decoded) return {std::move(conf), std::unexpected(undecoded(decoded.error(), *reply))};
  return {std::move(conf), Status{}};
}

Result<ProtectInfo> GetProtectInfo(const std::string& ip) {
  return query<ProtectInfo>(ip, "/cgi-bin/pool_protect.cgi", poolProtectTimeout);
}

Result<std::string> SetUserIPSuffix(const std::string& ip) {
  const std::string url = deviceUrl(ip, "/cgi-bin/set_miner_conf.cgi");
  const std::string body = R"({"veltrane-user-ip-cat":"1"})";
  return httpCall(true, "POST", deviceUser(), devicePassword(), url, body);
}

}  // namespace miner
