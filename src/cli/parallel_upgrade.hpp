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

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/verification.hpp"

namespace cli {

enum class Outcome { success, failed, upgraded, unchanged, notBack };

// The outcome's word in the result lines.
std::string_view outcomeWord(Outcome outcome);

// True for the outcomes that count as a succeeded miner: "success" without
// verification, "upgraded" with it.
bool succeeded(Outcome outcome);

struct MinerResult {
  std::string ip;
  std::string model;  // as the model query gave it; empty when unknown
  Outcome outcome = Outcome::failed;
  std::string reason;  // the error, or what was sent and found
};

struct UpgradePlan {
  std::string firmwarePath;
  bool clearConfig = false;
  bool ipSuffix = false;  // only with the configuration kept
  std::size_t parallel = 1;
  std::optional<VerifyOptions> verify;
};

// Upgrades every miner of `ips` and returns their results in the order of
// `ips`. `onResult` is called as each miner ends, one call at a time.
std::vector<MinerResult> upgradeMiners(const std::vector<std::string>& ips, const UpgradePlan& plan,
                                       const std::function<void(const MinerResult&)>& onResult);

}  // namespace cli
