#include "app/probe.hpp"

#include "app/build_stamp.hpp"
#include "miner/queries.hpp"

namespace app {
namespace {

struct MinerStats {
  miner::SystemInfo sinfo;
  std::string sn;
  std::string mac;
  std::vector<miner::Pool> conf;
};

Result<MinerStats> getMinerStats(const std::string& ip) {
  auto sinfo = miner::GetSystemInfo(ip);
  if (!sinfo) return std::unexpected(sinfo.error());
  MinerStats stats{*sinfo, sinfo->Sn, sinfo->MacAddr, {}};
  auto [conf, status] = miner::GetMinerConf(ip);
  if (!status) return std::unexpected(status.error());
  stats.conf = std::move(conf.Pools);
  return stats;
}

}  // namespace

std::optional<MinerRow> probeMiner(const std::string& ip) {
  auto stats = getMinerStats(ip);
  if (!stats) return std::nullopt;
  auto stamp = firmwareStamp(stats->sinfo.SystemFilesystemVersion);
  if (!stamp) return std::nullopt;
  auto protect = miner::GetProtectInfo(ip);

  MinerRow row;
  row.Ip = ip;
  row.Ty = stats->sinfo.MinerType;
  row.Sn = stats->sn;
  row.Mac = stats->mac;
  row.Ver = *stamp;
  for (const miner::Pool& pool : stats->conf) {
    row.Url.push_back(pool.Url);
    row.User.push_back(pool.User);
  }
  row.SupportProtected = protect && protect->Status != "error" ? "Yes" : "No";
  row.EnableProtected = protect && protect->Status == "success" ? "Yes" : "No";
  return row;
}

}  // namespace app
