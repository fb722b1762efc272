#include "miner/queries.hpp"

#include <cstdio>
#include <mutex>

#include "miner/http.hpp"
#include "miner/settings.hpp"

namespace miner {
namespace {

template <class Record>
Result<Record> query(const std::string& ip, int port, const std::string& path,
                     std::chrono::seconds timeout) {
  auto body = httpRoundTrip("GET", ip, port, path, std::nullopt, timeout);
  if (!body) return std::unexpected(body.error());
  Record record{};
  if (auto decoded = decode(*body, record); !decoded) return std::unexpected(decoded.error());
  return record;
}

// Lines from concurrent tasks must not interleave.
void printLine(const std::string& text) {
  static std::mutex mutex;
  const std::string line = text + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Result<SystemInfo> GetSystemInfo(const std::string& ip) {
  return query<SystemInfo>(ip, getSystemInfoPort, "/cgi-bin/get_system_info.cgi",
                           getSystemInfoTimeout);
}

std::pair<Conf, Status> GetMinerConf(const std::string& ip) {
  auto body = httpRoundTrip("GET", ip, getConfPort, "/cgi-bin/get_miner_conf.cgi", std::nullopt,
                            getConfTimeout);
  if (!body) return {Conf{}, std::unexpected(body.error())};
  Conf conf;
  Status decoded = decode(*body, conf);
  return {std::move(conf), std::move(decoded)};
}

Result<ProtectInfo> GetProtectInfo(const std::string& ip) {
  return query<ProtectInfo>(ip, poolProtectPort, "/cgi-bin/pool_protect.cgi", poolProtectTimeout);
}

Result<std::string> RequestUserIPSuffix(const std::string& ip) {
  const std::string url = "http://" + ip + "/cgi-bin/set_miner_conf.cgi";
  const std::string body = R"({"veltrane-user-ip-cat":"1"})";
  return httpCall(true, "POST", deviceUser(), devicePassword(), url, body);
}

void SetUserIPSuffix(const std::string& ip) {
  auto reply = RequestUserIPSuffix(ip);
  if (!reply) printLine("set miner config failed: " + reply.error().message);
  printLine(reply ? *reply : std::string());
}

}  // namespace miner
