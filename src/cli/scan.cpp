#include "cli/scan.hpp"

#include <mutex>
#include <thread>

#include "app/probe.hpp"
#include "app/slot_queue.hpp"

namespace cli {

app::MinerRows scanAddresses(const std::vector<std::string>& addresses, std::size_t probes,
                             const std::function<void(std::size_t, std::size_t)>& onProgress) {
  app::SlotQueue slots(probes);
  std::mutex lock;
  app::MinerRows rows;     // guarded by lock
  std::size_t probed = 0;  // guarded by lock
  {
    // As in the window's scan: one thread per probe in a free slot, the
    // slot's previous thread joined before its handle is reused.
    std::vector<std::jthread> threads(probes);
    for (const std::string& ip : addresses) {
      const std::size_t slot = slots.acquire();
      if (threads[slot].joinable()) threads[slot].join();
      threads[slot] = std::jthread([&, ip, slot] {
        auto row = app::probeMiner(ip);
        {
          std::lock_guard guard(lock);
          ++probed;
          if (row) rows.push_back(std::move(*row));
          onProgress(probed, rows.size());
        }
        slots.release(slot);
      });
    }
  }
  app::sortRows(rows);
  return rows;
}

}  // namespace cli
