#include "cli/verification.hpp"

#include <optional>
#include <thread>

#include "cli/scan.hpp"
#include "miner/queries.hpp"
#include "scan/build_stamp.hpp"

namespace cli {
namespace {

// The build as the miner table shows it, or the text itself when it does
// not read as a stamp.
std::string shown(const std::string& build) {
  return scan::firmwareStamp(build).value_or("\"" + build + "\"");
}

}  // namespace

Result<std::string> buildTime(const std::string& ip) {
  auto info = miner::GetSystemInfo(ip);
  if (!info) return std::unexpected(info.error());
  return info->SystemFilesystemVersion;
}

Result<MinerState> minerState(const std::string& ip) {
  auto info = miner::GetSystemInfo(ip);
  if (!info) return std::unexpected(info.error());
  return MinerState{Identity::of(info->MacAddr, info->Sn), info->SystemFilesystemVersion};
}

namespace {

bool sameMiner(const Identity& before, const Identity& now) {
  return !before.known() || before == now;
}

// A build a returning miner tells counts once it is not empty and reads as
// a stamp, or, for a miner whose old build did not read as one either,
// compares as text.
bool settled(const std::string& before, const std::string& now) {
  if (now.empty()) return false;
  return scan::firmwareStamp(now) || !scan::firmwareStamp(before);
}

// The miner looked for by its identity among `addresses`.
std::optional<Verification> foundElsewhere(const std::string& ip, const MinerState& before,
                                           const std::vector<std::string>& addresses) {
  if (!before.identity.known() || addresses.empty()) return std::nullopt;
  const scan::MinerRows rows =
      scanAddresses(addresses, scan::ScanLimits{}, [](std::size_t, std::size_t) {}).rows();
  for (const scan::MinerRow& row : rows) {
    if (row.Ip == ip || Identity::of(row.Mac, row.Sn) != before.identity) continue;
    if (scan::firmwareStamp(before.build) != std::optional<std::string>(row.Ver))
      return Verification{Verdict::upgraded,
                          "back at " + row.Ip + "; build " + shown(before.build) + " -> " + row.Ver,
                          row.Ip};
    return Verification{Verdict::unchanged,
                        "back at " + row.Ip + " with the same build " + shown(before.build),
                        row.Ip};
  }
  return std::nullopt;
}

}  // namespace

Verification awaitReturn(const std::string& ip, const std::string& before,
                         const VerifyOptions& options) {
  return awaitReturn(ip, MinerState{{}, before}, options);
}

Verification awaitReturn(const std::string& ip, const MinerState& before,
                         const VerifyOptions& options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + options.limit;
  bool wentDown = false;
  for (;;) {
    const Clock::time_point polled = Clock::now();
    auto state = minerState(ip);
    if (state && !sameMiner(before.identity, state->identity))
      state = fail("another miner answers here (MAC " + state->identity.mac + ")");
    if (state && !settled(before.build, state->build))
      state = fail("it answers, but its build is not readable yet (\"" + state->build + "\")");
    if (state && state->build != before.build)
      return {Verdict::upgraded, "build " + shown(before.build) + " -> " + shown(state->build)};
    if (state && wentDown)
      return {Verdict::unchanged, "restarted with the same build " + shown(before.build)};
    if (!state) wentDown = true;
    if (Clock::now() >= deadline) {
      if (state) return {Verdict::unchanged, "never restarted; still build " + shown(before.build)};
      if (auto found = foundElsewhere(ip, before, options.rescan)) return *found;
      return {Verdict::notBack, "no answer within the limit: " + state.error().message};
    }
    std::this_thread::sleep_until(std::min(polled + options.interval, deadline));
  }
}

}  // namespace cli
