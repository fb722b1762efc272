#pragma once
// Whether an upgrade took: the miner's firmware build time (the build time of
// its file system, from its system information) read before the upload, and
// read again once the miner is back from the restart the upgrade causes.
//
// After the upload the miner is polled until it answers with its system
// information again. It may keep answering for a moment before it goes down
// to restart, so an answer with the old build only counts once the miner has
// been unreachable at least once; a new build counts at once. A miner still
// booting may answer with an empty build, or one that does not read as a
// build stamp where the old one did: that is not back yet, never a new
// build. When the limit runs out the miner is either still down ("not
// back") or has answered with the old build all along ("unchanged": it
// never restarted).
//
// A miner is recognised by its MAC and serial when it told them before the
// upload: another miner answering at its address (one that took the address
// while it restarted) counts as no answer. One that is not back at its
// address when the limit runs out is looked for in the `rescan` addresses,
// if any, and judged where it is found.
//
// Thread-safe: calls share nothing.

#include <chrono>
#include <string>
#include <vector>

#include "cli/identity.hpp"
#include "error.hpp"

namespace cli {

struct VerifyOptions {
  std::chrono::milliseconds limit{std::chrono::minutes(10)};    // from the end of the upload
  std::chrono::milliseconds interval{std::chrono::seconds(5)};  // between polls
  std::vector<std::string> rescan = {};  // where to look for a miner not back at its address
};

// Who a miner is and which build it runs, from its system information.
struct MinerState {
  Identity identity;
  std::string build;
};

enum class Verdict { upgraded, unchanged, notBack };

struct Verification {
  Verdict verdict = Verdict::notBack;
  std::string detail;   // the builds before and after, or why not
  std::string foundAt = {};  // the address it came back at, when not its own
};

// The miner's build time as it reports it, or the query's error.
Result<std::string> buildTime(const std::string& ip);

// The miner's identity (normalised) and build time, or the query's error.
Result<MinerState> minerState(const std::string& ip);

// Polls `ip` until it is back or `options.limit` has passed, and compares
// its build time with `before`.
Verification awaitReturn(const std::string& ip, const std::string& before,
                         const VerifyOptions& options);
// The same, recognising the miner by the identity it told before.
Verification awaitReturn(const std::string& ip, const MinerState& before,
                         const VerifyOptions& options);

}  // namespace cli
