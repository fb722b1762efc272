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
// any thread. The neighbour table is one for the whole machine: a segment
// holds a lock on a file of the machine's (kLockFile, which
// tests/support/segment.sh takes too) for its life, so that two runs' scans
// on segments never share the table; within one CTest run such tests also
// take the resource lock "neighbour_table".
//
// The table's thresholds (gc_thresh1..3) are the machine's too, set from the
// namespace it started in. create(thresholds) sets them for the segment's
// life, under its lock, and puts the old ones back when it ends, also when
// a test's assertion failed. The old ones are saved in a file first (the
// one tests/support/segment.sh keeps): if the process dies before it could
// put them back, the next segment, here or there, does.

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class Segment {
 public:
  static constexpr const char* kScannerAddress = "127.77.255.254";

  // The segment, or nothing when the system does not allow one (not root, no
  // namespaces, no iproute2).
  static constexpr const char* kLockFile = "/tmp/norvyn-neighbour-table.lock";

  static constexpr const char* kSavedThresholds = "/tmp/norvyn-neighbour-table.saved";
  using Thresholds = std::array<long, 3>;
  // Linux's own: what a machine nobody tuned has.
  static constexpr Thresholds kLinuxDefaults{128, 512, 1024};

  static std::unique_ptr<Segment> create(std::optional<Thresholds> thresholds = std::nullopt) {
    if (geteuid() != 0) return nullptr;
    const int lock = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      if (lock >= 0) close(lock);
      return nullptr;
    }
    // Still in the namespace the thresholds are set from.
    auto table = std::make_unique<TableThresholds>();
    if (!table->open() || (thresholds && !table->set(*thresholds)) || unshare(CLONE_NEWNET) != 0) {
      table.reset();
      close(lock);
      return nullptr;
    }
    std::unique_ptr<Segment> segment(new Segment(lock, std::move(table)));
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
    table_.reset();  // before the lock goes
    close(lock_);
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
  // The machine's thresholds, through files opened in the namespace they
  // belong to (a new namespace has none): put back as found when it ends.
  class TableThresholds {
   public:
    TableThresholds() = default;
    TableThresholds(const TableThresholds&) = delete;
    TableThresholds& operator=(const TableThresholds&) = delete;
    ~TableThresholds() {
      if (old_) {
        write(*old_);
        std::remove(kSavedThresholds);
      }
      for (int fd : files_) {
        if (fd >= 0) close(fd);
      }
    }

    // Opens the files, and puts back what a run that died left saved.
    bool open() {
      if (!openHere()) {
        // Run inside a namespace of its own (the README's test command): the
        // files are in the nearest ancestor's namespace that has them.
        const int home = homeNamespace();
        if (home < 0) return false;
        std::thread([&] {
          if (setns(home, CLONE_NEWNET) == 0) openHere();
        }).join();
        close(home);
        if (files_[0] < 0) return false;
      }
      Thresholds saved{};
      std::ifstream in(kSavedThresholds);
      if (in >> saved[0] >> saved[1] >> saved[2]) {
        if (!write(saved)) return false;
      }
      std::remove(kSavedThresholds);
      return true;
    }

    bool set(const Thresholds& wanted) {
      Thresholds now{};
      for (int i = 0; i < 3; ++i) {
        char text[32] = {};
        if (pread(files_[i], text, sizeof text - 1, 0) <= 0) return false;
        now[i] = std::strtol(text, nullptr, 10);
      }
      const std::string partial = std::string(kSavedThresholds) + ".new";
      {
        std::ofstream out(partial);
        out << now[0] << ' ' << now[1] << ' ' << now[2] << '\n';
        if (!out.flush()) return false;
      }
      if (std::rename(partial.c_str(), kSavedThresholds) != 0) return false;
      old_ = now;
      return write(wanted);
    }

   private:
    bool openHere() {
      for (int i = 0; i < 3; ++i) {
        const std::string path = "/proc/sys/net/ipv4/neigh/default/gc_thresh" + std::to_string(i + 1);
        files_[i] = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (files_[i] < 0) {
          for (int& fd : files_) {
            if (fd >= 0) close(fd);
            fd = -1;
          }
          return false;
        }
      }
      return true;
    }

    static int homeNamespace() {
      pid_t pid = getppid();
      while (pid > 1) {
        const std::string self = "/proc/" + std::to_string(pid);
        const int fd = ::open((self + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          bool has = false;
          std::thread([&] {
            has = setns(fd, CLONE_NEWNET) == 0 &&
                  access("/proc/sys/net/ipv4/neigh/default/gc_thresh3", W_OK) == 0;
          }).join();
          if (has) return fd;
          close(fd);
        }
        std::ifstream status(self + "/status");
        std::string key;
        pid_t parent = 0;
        while (status >> key) {
          if (key == "PPid:") {
            status >> parent;
            break;
          }
        }
        pid = parent;
      }
      return -1;
    }

    // Lowering goes from the first up, raising from the last down, so that
    // the three stay in their order throughout.
    bool write(const Thresholds& values) {
      char text[32] = {};
      if (pread(files_[2], text, sizeof text - 1, 0) <= 0) return false;
      const bool lowering = values[2] < std::strtol(text, nullptr, 10);
      bool written = true;
      for (int k = 0; k < 3; ++k) {
        const int i = lowering ? k : 2 - k;
        const std::string value = std::to_string(values[i]) + "\n";
        written = pwrite(files_[i], value.data(), value.size(), 0) ==
                      static_cast<ssize_t>(value.size()) &&
                  written;
      }
      return written;
    }

    std::array<int, 3> files_{-1, -1, -1};
    std::optional<Thresholds> old_;
  };

  Segment(int lockFile, std::unique_ptr<TableThresholds> table)
      : lock_(lockFile), table_(std::move(table)) {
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
  int lock_;  // flock on kLockFile
  std::unique_ptr<TableThresholds> table_;
};

}  // namespace testing_support
