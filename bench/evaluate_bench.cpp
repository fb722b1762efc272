// Round trip of one evaluation through the window host: what every push
// to the page pays in transport before the page does any work of its own.
// Starts the browser on the empty document and evaluates "1" one after
// another, as the scan's count pushes go. Needs a display (xvfb-run).
//
//   evaluate_bench [COUNT]      COUNT evaluations, default 500

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

#include "host/window_host.hpp"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  host::WindowSettings settings;
  auto host = host::WindowHost::start(settings);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().message.c_str());
    return 1;
  }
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
