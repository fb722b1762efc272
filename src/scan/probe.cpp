#include "scan/probe.hpp"

#include "miner/http.hpp"
#include "miner/queries.hpp"
#include "scan/build_stamp.hpp"

namespace scan {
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

AddressStatus failureStatus(const Error& error) {
  switch (error.kind) {
    case ErrorKind::refused:
      return AddressStatus::refused;
    case ErrorKind::noAnswer:
      return AddressStatus::noAnswer;
    case ErrorKind::unreachable:
      return AddressStatus::unreachable;
    case ErrorKind::unauthorized:
      return AddressStatus::wrongCredentials;
    case ErrorKind::other:
    case ErrorKind::replyLost:
    case ErrorKind::notFound:
    case ErrorKind::corruption:
      break;
  }
  return AddressStatus::notMiner;
}

}  // namespace

const char* statusText(AddressStatus status) {
  switch (status) {
    case AddressStatus::miner:
      return "miner";
    case AddressStatus::refused:
      return "refused";
    case AddressStatus::noAnswer:
      return "no answer";
    case AddressStatus::unreachable:
      return "unreachable";
    case AddressStatus::notMiner:
      return "not a miner";
    case AddressStatus::wrongCredentials:
      return "wrong credentials";
  }
  return "not a miner";
}

std::optional<MinerRow> probeMiner(const std::string& ip) { return probeAddress(ip).row; }

ProbeOutcome probeAddress(const std::string& ip) {
  struct Done {
    const std::string& ip;
    ~Done() { miner::closeIdleConnections(ip); }
  } done{ip};
  auto stats = getMinerStats(ip);
  if (!stats) return {failureStatus(stats.error()), std::nullopt};
  auto stamp = firmwareStamp(stats->sinfo.SystemFilesystemVersion);
  if (!stamp) return {AddressStatus::notMiner, std::nullopt};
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
  return {AddressStatus::miner, std::move(row)};
}

}  // namespace scan
