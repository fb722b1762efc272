#pragma once
// An Ethernet segment of the test's own, as on a farm where the operator's
// machine sits on the miners' subnet: an empty address there answers
// nothing, not even the resolution of its hardware address, and every address
// being resolved holds an entry of the machine's neighbour table.
//
// The calling process moves into a new network namespace, the scanner's side:
// loopback holds 127.0.0.1 alone, and 127.77.255.254/16 sits on one end of a
// veth pair. A thread of the segment's own holds a second namespace at the
// pair's other end, the miners' side, where addresses() adds miners' addresses
// as /32s. Every other address of 127.77.0.0/16 is an empty host on the link.
// Servers created by onMinersSide() listen there (a thread inherits the
// namespace of the thread that starts it, and a socket keeps the one it was
// made in). Everything ends with the process; nothing is named outside it.
//
// Needs root and network namespaces. Call create() before the test starts
// any thread. The neighbour table is one for the whole machine: tests that
// use a segment take the CTest resource lock "neighbour_table".

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class Segment {
 public:
  static constexpr const char* kScannerAddress = "127.77.255.254";

  // The segment, or nothing when the system does not allow one (not root, no
  // namespaces, no iproute2).
  static std::unique_ptr<Segment> create() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return nullptr;
    std::unique_ptr<Segment> segment(new Segment);
    if (!segment->entered_) return nullptr;
    const std::string pid = std::to_string(getpid());
    const bool made =
        segment->minersSide("ip link add vm type veth peer name vs netns " + pid) &&
        segment->minersSide(sideSetUp("vm") + " && sysctl -qw net.ipv4.ip_nonlocal_bind=1 && " +
                            "ip route add 127.77.0.0/16 dev vm") &&
        scannerSide(sideSetUp("vs") + " && ip addr add " + kScannerAddress + "/16 dev vs");
    return made ? std::move(segment) : nullptr;
  }

  ~Segment() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    changed_.notify_all();
    miners_.join();
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // Gives the miners' side `addresses`; their hosts answer resolution from
  // then on. Listening on an address before it is given is allowed there.
  bool addMiners(const std::vector<std::string>& addresses) {
    std::string batch;
    for (const auto& address : addresses) batch += "address add " + address + "/32 dev vm\n";
    const std::string file = "/tmp/norvyn-segment-" + std::to_string(getpid()) + ".batch";
    if (!onMinersSide([&] {
          FILE* out = std::fopen(file.c_str(), "w");
          if (out == nullptr) return false;
          std::fputs(batch.c_str(), out);
          std::fclose(out);
          return true;
        })) {
      return false;
    }
    const bool added = minersSide("ip -batch " + file);
    std::remove(file.c_str());
    return added;
  }

  // Runs a shell command on either side; true when it succeeded.
  bool minersSide(const std::string& command) {
    return onMinersSide([&] { return run(command); });
  }
  static bool scannerSide(const std::string& command) { return run(command); }

  // Runs `work` on the miners' side and gives its result.
  template <typename Work>
  auto onMinersSide(Work&& work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::forward<Work>(work));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([&task] { task(); });
    }
    changed_.notify_all();
    return result.get();
  }

 private:
  Segment() {
    miners_ = std::thread([this] {
      // This thread alone moves; the process stays on the scanner's side.
      const bool entered = unshare(CLONE_NEWNET) == 0;
      {
        std::lock_guard lock(mutex_);
        entered_ = entered;
        ready_ = true;
      }
      changed_.notify_all();
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return over_ || !tasks_.empty(); });
          if (tasks_.empty()) return;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
      }
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }

  // Loopback with 127.0.0.1 alone (so that the rest of 127/8 can be routed
  // to the link) and the veth end up, taking 127/8 addresses.
  static std::string sideSetUp(const std::string& device) {
    return "sysctl -qw net.ipv4.conf.all.route_localnet=1 && ip link set lo up && "
           "ip addr del 127.0.0.1/8 dev lo && ip addr add 127.0.0.1/32 dev lo && "
           "sysctl -qw net.ipv4.conf." +
           device + ".route_localnet=1 && ip link set " + device + " up";
  }

  static bool run(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool over_ = false;                        // guarded by mutex_
  bool ready_ = false;                       // guarded by mutex_
  bool entered_ = false;                     // set before ready_
  std::thread miners_;
};

}  // namespace testing_support
