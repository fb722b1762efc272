#pragma once
// A batch upgrade from the command line: the page's upload path for every
// miner (model query, the container's image for that model or else the whole
// file behind its type tests, the upload, the answer judged by the file's
// name, the IP suffix when the configuration is kept: the window's course,
// miner/upgrade_course.hpp), for up to `parallel` miners at once, each
// distinct image held in memory once (miner/image_cache.hpp).
// With verification, each miner's build time is read before its upload and
// compared once the miner is back (verification.hpp).
//
// Workers (worker_pool.hpp) take the miners in the order given; a miner's
// whole course (build time, upload, suffix, waiting for its return) runs in
// one worker, so no more than `parallel` miners are in progress, and no more
// than `parallel` uploads run, at any moment.
//
// A rollout's safeguards: a pilot (the first `pilot` miners, and the first
// miner of every other distinct image the farm's models take from the file,
// upgraded and verified before any other starts; the rest start only when
// every one of them came back with a new build), a limit of failed miners
// after which no miner starts, a journal of every event (journal.hpp), and a
// RunControl through which an interrupt or a journal that cannot be written
// stops the run. Miners that never started are reported `not-started`.
//
// Resuming from the journal: a miner counts as done once an earlier run saw
// it come back with a new build, or, without verification, once it accepted
// its upload (or its build changed since its course began: the upload took
// before the program died). With verification, an upload an earlier run saw
// accepted but never saw return from (the program died while it waited, or
// the limit ran out) is verified now, not sent again; so is, with or
// without verification, one whose answer was lost after its whole body went
// out and whose miner was not seen back. A
// miner that cannot be identified where the journal has one is left alone
// ("unknown"), and one met again in the same run at another address (a
// lease that moved it) is not flashed twice ("repeated").
//
// Every miner's identity is asked for before its upload; an upload whose
// reply was lost after its whole body went out is judged by the miner's
// return (with --verify's limit, or the default one) before it counts as
// failed.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal.hpp"
#include "cli/outcome.hpp"
#include "cli/run_control.hpp"
#include "cli/verification.hpp"
#include "miner/image_cache.hpp"

namespace cli {

struct MinerResult {
  std::string ip;
  std::string model;  // as the model query gave it; empty when unknown
  Outcome outcome = Outcome::failed;
  std::string reason;        // the error, or what was sent and found
  Identity identity = {};    // as the miner told it before the upload, when asked
  std::string foundAt = {};  // where verification found it, when not at `ip`
  // What it was sent: "image" or "whole-file", and the bytes' SHA-256;
  // empty when nothing went out.
  std::string image = {};
  std::string sha256 = {};
};

struct UpgradePlan {
  std::string firmwarePath;
  bool clearConfig = false;
  bool ipSuffix = false;  // only with the configuration kept
  std::size_t parallel = 1;
  std::optional<VerifyOptions> verify;
  // The first `pilot` miners go first, with the first miner of each other
  // image the file holds for the farm; needs `verify`.
  std::size_t pilot = 0;
  // After this many failed miners none starts any more; 0: no limit.
  std::size_t maxFailures = 0;
  Journal* journal = nullptr;             // where events are recorded, if anywhere
  const JournalState* earlier = nullptr;  // what earlier runs did, if known
  RunControl* control = nullptr;          // stop requests from outside, if any
  // The file's images, opened (fingerprinted) by the caller; unset: opened
  // by upgradeMiners, and a file that cannot be opened fails every miner.
  miner::ImageCache* images = nullptr;
};

// Upgrades every miner of `ips` and returns their results in the order of
// `ips`. `onResult` is called as each miner ends, one call at a time under
// the reporting lock (so it must not wait, for a terminal say); for the
// miners that never started, once the run is over. Why a run stopped
// early is the reason of its RunControl (the plan's, or an own one). The
// machine is held awake until the call returns.
std::vector<MinerResult> upgradeMiners(const std::vector<std::string>& ips, const UpgradePlan& plan,
                                       const std::function<void(const MinerResult&)>& onResult);

}  // namespace cli
