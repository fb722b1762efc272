#include "scan/checked_scan.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "miner/abandon.hpp"
#include "scan/slot_queue.hpp"
#include "text/ipv4.hpp"

namespace scan {
namespace {

AddressStatus settledStatus(miner::CheckResult result) {
  switch (result) {
    case miner::CheckResult::refused:
      return AddressStatus::refused;
    case miner::CheckResult::unreachable:
      return AddressStatus::unreachable;
    default:
      return AddressStatus::noAnswer;
  }
}

// Addresses on their way from the check to the probes. Thread-safe.
class AcceptedQueue {
 public:
  explicit AcceptedQueue(std::size_t addresses) : reported_(addresses, false) {}

  void push(std::size_t index) {
    std::lock_guard lock(mutex_);
    reported_[index] = true;
    waiting_.push_back(index);
    changed_.notify_one();
  }

  // The check settled `index` itself.
  void settled(std::size_t index) {
    std::lock_guard lock(mutex_);
    reported_[index] = true;
  }

  // The check is over. When it ended early by a failure of its own, every
  // address it did not report goes on to the probes, so none is lost.
  void checksOver(bool failed) {
    std::lock_guard lock(mutex_);
    if (failed) {
      for (std::size_t i = 0; i < reported_.size(); ++i) {
        if (!reported_[i]) waiting_.push_back(i);
      }
    }
    over_ = true;
    changed_.notify_one();
  }

  // The next address to probe, waiting for one; nothing once the check is
  // over and every address it passed on has been taken.
  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_.empty() || over_; });
    if (waiting_.empty()) return std::nullopt;
    const std::size_t index = waiting_.front();
    waiting_.pop_front();
    return index;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> reported_;       // guarded by mutex_
  std::deque<std::size_t> waiting_;  // guarded by mutex_
  bool over_ = false;                // guarded by mutex_
};

// One probe. Once the window is gone nobody will see its outcome, so its
// exchanges are abandoned instead of waiting out their limits.
void runProbe(const std::string& ip, std::size_t index, const std::function<bool()>& gone,
              const std::function<void(std::size_t, ProbeOutcome)>& onOutcome) {
  miner::AbandonWhen abandon(gone);
  try {
    onOutcome(index, probeAddress(ip));
  } catch (const std::exception& e) {
    diagnostics::errorLine("scan: the probe of " + ip + " failed: " + e.what());
  } catch (...) {
    diagnostics::errorLine("scan: the probe of " + ip + " failed");
  }
}

}  // namespace

std::vector<std::string> linkPacingLines(const miner::CheckSummary& summary) {
  std::vector<std::string> lines;
  if (summary.onLink == 0) return lines;
  lines.push_back("scan: " + std::to_string(summary.onLink) +
                  " addresses on the local link, at most " + std::to_string(summary.linkAtOnce) +
                  " resolving at once (neighbour table of " +
                  std::to_string(summary.neighbourLimit) + " entries" +
                  (summary.limitReported ? "" : ", assumed") + ")");
  if (summary.unvouched == 0) return lines;
  lines.push_back(
      "scan: not sure of " + std::to_string(summary.unvouched) +
      " addresses on the local link: they gave no answer without ever resolving, "
      "also when tried again more slowly; this machine's neighbour table refused " +
      std::to_string(summary.tableOverflows) +
      " entries during the scan, so miners there may have been missed (raise the "
      "system's neighbour table limit, or scan fewer ranges at once)");
  return lines;
}

void checkAndProbe(const std::vector<std::string>& ips, const ScanLimits& limits,
                   const std::function<bool()>& gone,
                   const std::function<void(std::size_t, ProbeOutcome)>& onOutcome) {
  // Read once, here, by the page's rules: the check aims at the numbers, and
  // the probe's URLs write the same numbers in decimal (miner::urlHost), so
  // both reach the one host the operator typed, leading zeros or not.
  std::vector<std::optional<text::Ipv4>> addresses;
  addresses.reserve(ips.size());
  for (const std::string& ip : ips)
    addresses.push_back(text::Ipv4::parse(ip, text::Ipv4Rules::page));
  AcceptedQueue accepted(ips.size());
  // Set when this thread leaves early (a throw): the check then stops too.
  std::atomic<bool> leaving{false};
  const std::function<bool()> stop = [&] { return leaving.load() || gone(); };

  std::jthread checker([&] {
    bool failed = false;
    try {
      miner::CheckOptions options;
      options.connections = limits.connections;
      options.stop = stop;
      const auto summary = miner::checkConnections(
          addresses, options, [&](std::size_t index, miner::CheckResult result) {
            if (miner::goesToProbe(result)) {
              accepted.push(index);
            } else {
              accepted.settled(index);
              onOutcome(index, ProbeOutcome{settledStatus(result), std::nullopt});
            }
          });
      for (const auto& line : linkPacingLines(summary)) diagnostics::errorLine(line);
    } catch (const std::exception& e) {
      diagnostics::errorLine(std::string("scan: the connection check failed: ") + e.what());
      failed = true;
    } catch (...) {
      diagnostics::errorLine("scan: the connection check failed");
      failed = true;
    }
    accepted.checksOver(failed);
  });

  struct LeaveGuard {
    std::atomic<bool>& leaving;
    ~LeaveGuard() { leaving = true; }
  } guard{leaving};

  SlotQueue slots(limits.probes);
  // One thread per probe, each started in a free slot. The thread that held
  // the slot before has given it back as its last step and is joined before
  // its handle is reused, so at most `probes` probe threads exist at any
  // moment and the handles do not grow with the addresses probed.
  std::vector<std::jthread> threads(limits.probes);
  while (auto index = accepted.take()) {
    if (gone()) break;
    const std::size_t slot = slots.acquire();
    // The window may have gone while this address waited for its slot.
    if (gone()) {
      slots.release(slot);
      break;
    }
    if (threads[slot].joinable()) threads[slot].join();
    const std::string& ip = ips[*index];
    try {
      threads[slot] = std::jthread([&, index = *index, slot] {
        runProbe(ips[index], index, stop, onOutcome);
        slots.release(slot);
      });
    } catch (const std::system_error& e) {
      // No thread to be had (the system's limit): probe here instead, so
      // the scan still covers every address, only more slowly.
      diagnostics::errorLine(std::string("scan: probing on the scan's own thread: ") + e.what());
      runProbe(ip, *index, stop, onOutcome);
      slots.release(slot);
    }
  }
  for (std::jthread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace scan
