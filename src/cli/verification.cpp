#include "cli/verification.hpp"

#include <thread>

#include "app/build_stamp.hpp"
#include "miner/queries.hpp"

namespace cli {
namespace {

// The build as the miner table shows it, or the text itself when it does
// not read as a stamp.
std::string shown(const std::string& build) {
  return app::firmwareStamp(build).value_or("\"" + build + "\"");
}

}  // namespace

Result<std::string> buildTime(const std::string& ip) {
  auto info = miner::GetSystemInfo(ip);
  if (!info) return std::unexpected(info.error());
  return info->SystemFilesystemVersion;
}

Verification awaitReturn(const std::string& ip, const std::string& before,
                         const VerifyOptions& options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + options.limit;
  bool wentDown = false;
  for (;;) {
    const Clock::time_point polled = Clock::now();
    auto build = buildTime(ip);
    if (build && *build != before)
      return {Verdict::upgraded, "build " + shown(before) + " -> " + shown(*build)};
    if (build && wentDown)
      return {Verdict::unchanged, "restarted with the same build " + shown(before)};
    if (!build) wentDown = true;
    if (Clock::now() >= deadline) {
      if (build) return {Verdict::unchanged, "never restarted; still build " + shown(before)};
      return {Verdict::notBack, "no answer within the limit: " + build.error().message};
    }
    std::this_thread::sleep_until(std::min(polled + options.interval, deadline));
  }
}

}  // namespace cli
