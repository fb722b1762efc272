#pragma once
// Whether an upgrade took: the miner's firmware build time (the build time of
// its file system, from its system information) read before the upload, and
// read again once the miner is back from the restart the upgrade causes.
//
// After the upload the miner is polled until it answers with its system
// information again. It may keep answering for a moment before it goes down
// to restart, so an answer with the old build only counts once the miner has
// been unreachable at least once; a new build counts at once. When the limit
// runs out the miner is either still down ("not back") or has answered with
// the old build all along ("unchanged": it never restarted).
//
// Thread-safe: calls share nothing.

#include <chrono>
#include <string>

#include "error.hpp"

namespace cli {

struct VerifyOptions {
  std::chrono::milliseconds limit{std::chrono::minutes(10)};    // from the end of the upload
  std::chrono::milliseconds interval{std::chrono::seconds(5)};  // between polls
};

enum class Verdict { upgraded, unchanged, notBack };

struct Verification {
  Verdict verdict = Verdict::notBack;
  std::string detail;  // the builds before and after, or why not
};

// The miner's build time as it reports it, or the query's error.
Result<std::string> buildTime(const std::string& ip);

// Polls `ip` until it is back or `options.limit` has passed, and compares
// its build time with `before`.
Verification awaitReturn(const std::string& ip, const std::string& before,
                         const VerifyOptions& options);

}  // namespace cli
