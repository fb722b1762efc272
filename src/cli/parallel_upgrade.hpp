#pragma once
// A batch upgrade from the command line: the page's upload path for every
// miner (model query, the container's image for that model or else the whole
// file behind its type tests, the upload, the answer judged by the file's
// name, the IP suffix when the configuration is kept), for up to `parallel`
// miners at once, each distinct image held in memory once (image_cache.hpp).
// With verification, each miner's build time is read before its upload and
// compared once the miner is back (verification.hpp).
//
// Workers take the miners in the order given; a miner's whole course (build
// time, upload, suffix, waiting for its return) runs in one worker, so no
// more than `parallel` miners are in progress, and no more than `parallel`
// uploads run, at any moment.
//
// A rollout's safeguards: a pilot (the first `pilot` miners, upgraded and
// verified before any other starts; the rest start only when every one of
// them came back with a new build), a limit of failed miners after which no
// miner starts, a journal of every event (journal.hpp) whose earlier runs'
// upgraded miners are skipped, and a RunControl through which an interrupt
// stops the run. Miners that never started are reported `not-started`.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/image_cache.hpp"
#include "cli/journal.hpp"
#include "cli/run_control.hpp"
#include "cli/verification.hpp"

namespace cli {

enum class Outcome { success, failed, upgraded, unchanged, notBack, notStarted, alreadyUpgraded };

// The outcome's word in the result lines.
std::string_view outcomeWord(Outcome outcome);

// True for the outcomes that count as a succeeded miner: "success" without
// verification, "upgraded" with it, and "already-upgraded" (by an earlier
// run, says the journal).
bool succeeded(Outcome outcome);

struct MinerResult {
  std::string ip;
  std::string model;  // as the model query gave it; empty when unknown
  Outcome outcome = Outcome::failed;
  std::string reason;  // the error, or what was sent and found
  Identity identity = {};    // as the miner told it before the upload, when asked
  std::string foundAt = {};  // where verification found it, when not at `ip`
};

struct UpgradePlan {
  std::string firmwarePath;
  bool clearConfig = false;
  bool ipSuffix = false;  // only with the configuration kept
  std::size_t parallel = 1;
  std::optional<VerifyOptions> verify;
  // The first `pilot` miners go first; needs `verify`.
  std::size_t pilot = 0;
  // After this many failed miners none starts any more; 0: no limit.
  std::size_t maxFailures = 0;
  Journal* journal = nullptr;             // where events are recorded, if anywhere
  const JournalState* earlier = nullptr;  // what earlier runs did, if known
  RunControl* control = nullptr;          // stop requests from outside, if any
  // The file's images, opened (fingerprinted) by the caller; unset: opened
  // by upgradeMiners, and a file that cannot be opened fails every miner.
  ImageCache* images = nullptr;
};

// Upgrades every miner of `ips` and returns their results in the order of
// `ips`. `onResult` is called as each miner ends, one call at a time; for
// the miners that never started, once the run is over. Why a run stopped
// early is the reason of its RunControl (the plan's, or an own one).
std::vector<MinerResult> upgradeMiners(const std::vector<std::string>& ips, const UpgradePlan& plan,
                                       const std::function<void(const MinerResult&)>& onResult);

}  // namespace cli
