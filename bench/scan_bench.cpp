// scan_bench ENTRY...
//
// Runs one network scan (app::refresh, the handler behind the page's Scan
// button) over the range entries with a page that records what it is shown,
// and prints: the addresses probed, the miners the final count reports, wall
// time, this process's user + sys CPU (less the sampler's own), and the peak
// thread count and resident memory seen by a sampler reading
// /proc/self/status every 2 ms, with the resident memory at 10 %, 50 % and
// 90 % of the run (so growth with the addresses probed shows).

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/page_view.hpp"
#include "app/refresh.hpp"
#include "proc_status.hpp"
#include "recording_page.hpp"
#include "scan/address_range.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double at;
  long threads;
  long rssKib;
};

Sample sampleNow(Clock::time_point start) {
  std::ifstream status("/proc/self/status");
  std::string line;
  Sample s{std::chrono::duration<double>(Clock::now() - start).count(), -1, -1};
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) s.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) s.rssKib = std::stol(line.substr(6));
  }
  return s;
}

struct Cpu {
  double user = 0, sys = 0;
  Cpu operator-(const Cpu& o) const { return {user - o.user, sys - o.sys}; }
  double total() const { return user + sys; }
};

Cpu cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> entries(argv + 1, argv + argc);
  const std::size_t addresses = scan::expandRanges(entries).size();

  testing_support::RecordingPage page;

  app::PageView view(page);
  std::vector<Sample> samples;
  std::atomic<bool> stop{false};
  Cpu samplerCpu;
  const auto start = Clock::now();
  const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
  std::thread sampler([&] {
    while (!stop) {
      samples.push_back(sampleNow(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    samplerCpu = cpuSeconds(RUSAGE_THREAD);
  });

  app::refresh(view, entries);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  sampler.join();
  const Cpu cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - samplerCpu;

  // The last push is the final count: ... + "(N)".
  auto shown = page.expressions();
  long found = -1;
  std::smatch m;
  if (!shown.empty() && std::regex_search(shown.back(), m, std::regex(R"(\((\d+)\)\"$)"))) {
    found = std::stol(m[1]);
  }
  long peakThreads = 0, peakRss = 0;
  for (const Sample& s : samples) {
    peakThreads = std::max(peakThreads, s.threads);
    peakRss = std::max(peakRss, s.rssKib);
  }
  auto rssAt = [&](double fraction) {
    for (const Sample& s : samples) {
      if (s.at >= fraction * elapsed) return s.rssKib;
    }
    return samples.empty() ? -1L : samples.back().rssKib;
  };
  std::printf(
      "addresses=%zu found=%ld elapsed_s=%.3f cpu_s=%.3f user_s=%.3f sys_s=%.3f "
      "cpu_ms_per_address=%.4f "
      "peak_threads=%ld peak_rss_kib=%ld vmhwm_kib=%ld rss_kib_at_10_50_90=%ld/%ld/%ld "
      "samples=%zu\n",
      addresses, found, elapsed, cpu.total(), cpu.user, cpu.sys,
      addresses ? 1000 * cpu.total() / addresses : 0.0, peakThreads, peakRss,
      bench::statusKib("VmHWM"), rssAt(0.1), rssAt(0.5), rssAt(0.9), samples.size());
  return found >= 0 ? 0 : 1;
}
