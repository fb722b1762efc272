// Round trip of one evaluation through the window host: what every push
// to the page pays in transport before the page does any work of its own.
// Starts the browser on the empty document and evaluates "1" one after
// another, as the scan's count pushes go. Needs a display (xvfb-run).
//
//   evaluate_bench [COUNT]      COUNT evaluations, default 500
//   evaluate_bench --rows N     what one table push of N miner rows costs
//                               this process in time and memory: the
//                               assignment goes out as one expression and
//                               its value (the whole array) comes back, as
//                               the scan's does

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "host/window_host.hpp"
#include "proc_status.hpp"

namespace {

// A table push's text for `count` rows shaped like the scan's.
std::string tablePush(int count) {
  std::string text = "window.norvynTable=[";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) text += ',';
    text +=
        R"({"ip":"127.64.)" + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1) +
        R"(","miner_type":"Alpha","sn":"SN)" + n + R"(","mac":"02:00:00:00:00:01",)" +
        R"("version":"202311171737","pool":["stratum+tcp://pool.a:3333","stratum+tcp://pool.b:3333"],)" +
        R"("user":["farm.)" + n + R"(","farm.)" + n +
        R"("],"support_protect":"Yes","protect_switch":"No"})";
  }
  return text + "]";
}

int tableMemory(host::WindowHost& host, int rows) {
  std::string push = tablePush(rows);
  const std::size_t bytes = push.size();
  const long before = bench::statusKib("VmRSS");
  const auto begun = std::chrono::steady_clock::now();
  auto pushed = host.push(std::move(push));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  auto length = host.evaluate("window.norvynTable.length");
  if (!pushed || !length || *length != rows) {
    std::fprintf(stderr, "the table push failed\n");
    return 1;
  }
  std::printf(
      "table push rows=%d text_bytes=%zu seconds=%.3f rss_before_kib=%ld peak_rss_kib=%ld "
      "rss_after_kib=%ld\n",
      rows, bytes, seconds, before, bench::statusKib("VmHWM"), bench::statusKib("VmRSS"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool table = argc > 2 && std::string(argv[1]) == "--rows";
  const int count = argc > 1 && !table ? std::atoi(argv[1]) : 500;
  host::WindowSettings settings;
  auto host = host::WindowHost::start(settings);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().message.c_str());
    return 1;
  }
  if (table) return tableMemory(**host, std::atoi(argv[2])) || !(*host)->close();
  for (int i = 0; i < 20; ++i) (void)(*host)->evaluate("1");  // warm up
  // This process's own CPU (all its threads, not the browser's) per call.
  auto cpuMicros = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
  };
  const double cpuBefore = cpuMicros();
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    auto value = (*host)->evaluate("1");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun)
            .count());
    if (!value) {
      std::fprintf(stderr, "%s\n", value.error().message.c_str());
      return 1;
    }
  }
  const double cpuPerCall = (cpuMicros() - cpuBefore) / count;
  std::sort(micros.begin(), micros.end());
  auto at = [&micros](double q) {
    return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
  };
  std::printf(
      "evaluate round trip over %d calls: p50 %.0f us, p90 %.0f us, p99 %.0f us; this process's "
      "CPU %.0f us per call\n",
      count, at(0.5), at(0.9), at(0.99), cpuPerCall);
  return (*host)->close() ? 0 : 1;
}
