#include "cli/parallel_upgrade.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "cli/image_cache.hpp"
#include "miner/queries.hpp"
#include "miner/upgrade.hpp"

namespace cli {
namespace {

constexpr char kInterrupted[] = "stopped before its upload";

// Marks an upload under way for as long as it lives.
class UploadUnderWay {
 public:
  UploadUnderWay(RunControl& control, std::string ip) : control_(control), ip_(std::move(ip)) {}
  ~UploadUnderWay() { control_.endUpload(ip_); }
  UploadUnderWay(const UploadUnderWay&) = delete;
  UploadUnderWay& operator=(const UploadUnderWay&) = delete;

 private:
  RunControl& control_;
  std::string ip_;
};

// One miner's course. `started` is set once it counts as started (and has
// its "started" line in the journal).
// `images` is null when the file could not be opened, for `noImages`.
MinerResult upgradeOne(const std::string& ip, const UpgradePlan& plan, ImageCache* images,
                       const Error& noImages, RunControl& control, bool& started) {
  MinerResult result{ip, "", Outcome::failed, ""};
  // Who the miner is and what it runs: for the journal, and for judging its
  // return by its identity.
  std::optional<Result<MinerState>> before;
  if (plan.verify || plan.journal || plan.earlier) {
    before = minerState(ip);
    if (*before) result.identity = (*before)->identity;
  }
  if (plan.earlier && plan.earlier->done(ip, result.identity)) {
    result.outcome = Outcome::alreadyUpgraded;
    result.reason = "upgraded by an earlier run (journal)";
    return result;
  }
  if (control.stopping()) {
    result.outcome = Outcome::notStarted;
    result.reason = control.reason();
    return result;
  }
  started = true;
  if (plan.journal) plan.journal->started(ip, result.identity);
  if (plan.verify && !*before) {
    // Without the build time before, a return could not be judged; such a
    // miner is left alone rather than upgraded blind.
    result.reason = "build time before the upgrade not read: " + before->error().message;
    return result;
  }
  auto model = miner::queryModel(ip);
  if (!model) {
    result.reason = model.error().message;
    return result;
  }
  result.model = model->MinerType;

  Status sent;
  std::string what;
  auto image = images ? images->imageFor(*model) : Result<FirmwareImage>(std::unexpected(noImages));
  if (!image) {
    sent = std::unexpected(image.error());
  } else if (!control.beginUpload(ip, result.identity)) {
    result.outcome = Outcome::notStarted;
    result.reason = control.reason() + "; " + kInterrupted;
    return result;
  } else {
    UploadUnderWay underWay(control, ip);
    sent = miner::sendImage(
        plan.clearConfig ? miner::Configuration::clear : miner::Configuration::keep, ip,
        plan.firmwarePath, *image->bytes);
    what = image->wholeFile ? "whole file sent"
                            : "image for " + model->MinerType + " / " + model->Subtype + " sent";
  }
  if (sent && plan.journal) plan.journal->uploaded(ip, result.identity);
  // As in the window: the suffix is asked for whatever the upload's outcome.
  std::string suffix;
  if (plan.ipSuffix && !plan.clearConfig) {
    auto reply = miner::SetUserIPSuffix(ip);
    suffix = reply ? "; ip suffix asked" : "; ip suffix not set: " + reply.error().message;
  }
  if (!sent) {
    result.reason = sent.error().message + suffix;
    return result;
  }
  if (!plan.verify) {
    result.outcome = Outcome::success;
    result.reason = what + suffix;
    return result;
  }
  const Verification back = awaitReturn(ip, **before, *plan.verify);
  result.outcome = back.verdict == Verdict::upgraded    ? Outcome::upgraded
                   : back.verdict == Verdict::unchanged ? Outcome::unchanged
                                                        : Outcome::notBack;
  result.reason = what + suffix + "; " + back.detail;
  result.foundAt = back.foundAt;
  return result;
}

// Runs the miners [first, last) of `ips` with up to plan.parallel workers.
// `ended` is told each result as it comes; a result left as it was means
// the miner was never taken.
void runMiners(const std::vector<std::string>& ips, std::size_t first, std::size_t last,
               const UpgradePlan& plan, ImageCache* images, const Error& noImages,
               RunControl& control, std::vector<std::optional<MinerResult>>& results,
               const std::function<void(MinerResult&, bool)>& ended) {
  std::atomic<std::size_t> next{first};
  const auto work = [&] {
    while (!control.stopping()) {
      const std::size_t i = next++;
      if (i >= last) break;
      bool started = false;
      MinerResult result = upgradeOne(ips[i], plan, images, noImages, control, started);
      ended(result, started);
      results[i] = std::move(result);
    }
  };
  const std::size_t count = last > first ? last - first : 0;
  const std::size_t workers = std::clamp<std::size_t>(plan.parallel, 1, std::max<std::size_t>(count, 1));
  std::vector<std::jthread> threads;
  for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
}

}  // namespace

std::string_view outcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::success:
      return "success";
    case Outcome::failed:
      return "failed";
    case Outcome::upgraded:
      return "upgraded";
    case Outcome::unchanged:
      return "unchanged";
    case Outcome::notBack:
      return "not-back";
    case Outcome::notStarted:
      return "not-started";
    case Outcome::alreadyUpgraded:
      return "already-upgraded";
  }
  return "failed";
}

bool succeeded(Outcome outcome) {
  return outcome == Outcome::success || outcome == Outcome::upgraded ||
         outcome == Outcome::alreadyUpgraded;
}

std::vector<MinerResult> upgradeMiners(const std::vector<std::string>& ips, const UpgradePlan& plan,
                                       const std::function<void(const MinerResult&)>& onResult) {
  RunControl ownControl;
  RunControl& control = plan.control ? *plan.control : ownControl;
  ImageCache* images = plan.images;
  std::unique_ptr<ImageCache> ownImages;
  Error noImages;
  if (!images) {
    auto opened = ImageCache::open(plan.firmwarePath);
    if (opened) {
      ownImages = std::move(*opened);
      images = ownImages.get();
    } else {
      noImages = opened.error();
    }
  }
  std::vector<std::optional<MinerResult>> results(ips.size());
  std::mutex reporting;
  std::size_t failures = 0;  // guarded by reporting
  const auto ended = [&](MinerResult& result, bool started) {
    std::lock_guard lock(reporting);
    if (started && plan.journal) {
      plan.journal->outcome(result.ip, result.identity, outcomeWord(result.outcome), result.reason,
                            result.foundAt);
    }
    if (!succeeded(result.outcome) && result.outcome != Outcome::notStarted) ++failures;
    if (plan.maxFailures > 0 && failures >= plan.maxFailures) {
      control.stop(std::to_string(failures) + " miners failed (--max-failures " +
                   std::to_string(plan.maxFailures) + ")");
    }
    onResult(result);
  };

  const std::size_t pilot = std::min(plan.pilot, ips.size());
  runMiners(ips, 0, pilot, plan, images, noImages, control, results, ended);
  if (pilot > 0 && !control.stopping()) {
    const auto passed = std::count_if(results.begin(), results.begin() + pilot, [](const auto& r) {
      return r && (r->outcome == Outcome::upgraded || r->outcome == Outcome::alreadyUpgraded);
    });
    if (static_cast<std::size_t>(passed) < pilot) {
      control.stop("pilot not passed: " + std::to_string(pilot - passed) + " of " +
                   std::to_string(pilot) + " miners did not come back with a new build");
    }
  }
  runMiners(ips, pilot, ips.size(), plan, images, noImages, control, results, ended);

  std::vector<MinerResult> all;
  all.reserve(ips.size());
  for (std::size_t i = 0; i < ips.size(); ++i) {
    if (!results[i]) {
      results[i] = MinerResult{ips[i], "", Outcome::notStarted, control.reason()};
      onResult(*results[i]);
    }
    all.push_back(std::move(*results[i]));
  }
  return all;
}

}  // namespace cli
