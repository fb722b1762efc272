#include "miner/queries.hpp"

#include "miner/http.hpp"
#include "miner/settings.hpp"

namespace miner {
namespace {

template <class Record>
Result<Record> query(const std::string& ip, const std::string& path, std::chrono::seconds timeout) {
  auto body = httpRoundTrip("GET", ip, devicePort, path, std::nullopt, timeout);
  if (!body) return std::unexpected(body.error());
  Record record{};
  if (auto decoded = decode(*body, record); !decoded) return std::unexpected(decoded.error());
  return record;
}

}  // namespace

Result<SystemInfo> GetSystemInfo(const std::string& ip) {
  return query<SystemInfo>(ip, "/cgi-bin/get_system_info.cgi", getSystemInfoTimeout);
}

std::pair<Conf, Status> GetMinerConf(const std::string& ip) {
  auto body = httpRoundTrip("GET", ip, devicePort, "/cgi-bin/get_miner_conf.cgi", std::nullopt,
                            getConfTimeout);
  if (!body) return {Conf{}, std::unexpected(body.error())};
  Conf conf;
  Status decoded = decode(*body, conf);
  return {std::move(conf), std::move(decoded)};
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
