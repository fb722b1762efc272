#include "app/scan.hpp"

#include <mutex>
#include <thread>

#include "app/address_range.hpp"
#include "app/build_stamp.hpp"
#include "app/completion_count.hpp"
#include "app/miner_row.hpp"
#include "app/slot_queue.hpp"
#include "app/view_expression.hpp"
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

// The state of one scan, shared by its probes.
struct Scan {
  explicit Scan(host::Page& page) : ui(page) {}
  host::Page& ui;
  std::mutex lock;
  mls minerLists;    // guarded by lock
  int minerNum = 0;  // guarded by lock
  SlotQueue slots{kProbeSlots};
  CompletionCount running;
};

void probe(Scan& scan, const std::string& ip) {
  auto stats = getMinerStats(ip);
  if (!stats) return;
  auto stamp = firmwareStamp(stats->sinfo.SystemFilesystemVersion);
  if (!stamp) return;
  auto protect = miner::GetProtectInfo(ip);

  minerList row;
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

  // The count push waits for the browser while holding the lock, so the
  // counts the operator sees never overlap and rise one by one.
  std::lock_guard guard(scan.lock);
  ++scan.minerNum;
  scan.minerLists.push_back(std::move(row));
  scan.ui.evaluate(std::string(kView) + ".dialog_text =  " + translated("scan_miner_num") + "+\"" +
                   std::to_string(scan.minerNum) + "\"");
}

}  // namespace

void refresh(host::Page& ui, const std::vector<std::string>& ips) {
  if (ips.empty()) {
    ui.evaluate(assign("dialogButtonVisible", "true"));
    ui.evaluate(showText("add_ip"));
    ui.evaluate(assign("dialogVisible", "true"));
    return;
  }
  ui.evaluate(assign("dialogButtonVisible", "false"));
  ui.evaluate(showText("wait_scan"));
  ui.evaluate(assign("dialogVisible", "true"));

  Scan scan(ui);
  for (const std::string& ip : expandRanges(ips)) {
    if (ui.gone()) break;
    scan.running.add();
    scan.slots.put();
    // Detached: the scan waits on its completion count instead of keeping a
    // handle per probe, so a scan of 65,000 addresses holds 50 threads at most.
    std::thread([&scan, ip] {
      probe(scan, ip);
      scan.slots.take();
      scan.running.done();
    }).detach();
  }
  scan.running.wait();
  if (ui.gone()) return;

  sortRows(scan.minerLists);
  ui.evaluate(std::string(kView) + ".tableData=" + rowsLiteral(scan.minerLists));
  ui.evaluate(assign("dialogButtonVisible", "true"));
  ui.evaluate(showText("scan_over") + "+\"(" + std::to_string(scan.minerNum) + ")\"");
}

}  // namespace app
