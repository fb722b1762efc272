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

MinerResult upgradeOne(const std::string& ip, const UpgradePlan& plan, ImageCache& images) {
  MinerResult result{ip, "", Outcome::failed, ""};
  std::string before;
  if (plan.verify) {
    // Without the build time before, a return could not be judged; such a
    // miner is left alone rather than upgraded blind.
    auto build = buildTime(ip);
    if (!build) {
      result.reason = "build time before the upgrade not read: " + build.error().message;
      return result;
    }
    before = *build;
  }
  auto model = miner::queryModel(ip);
  if (!model) {
    result.reason = model.error().message;
    return result;
  }
  result.model = model->MinerType;

  Status sent;
  std::string what;
  auto image = images.imageFor(*model);
  if (image) {
    sent = miner::sendImage(
        plan.clearConfig ? miner::Configuration::clear : miner::Configuration::keep, ip,
        plan.firmwarePath, *image->bytes);
    what = image->wholeFile ? "whole file sent"
                            : "image for " + model->MinerType + " / " + model->Subtype + " sent";
  } else {
    sent = std::unexpected(image.error());
  }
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
  const Verification back = awaitReturn(ip, before, *plan.verify);
  result.outcome = back.verdict == Verdict::upgraded    ? Outcome::upgraded
                   : back.verdict == Verdict::unchanged ? Outcome::unchanged
                                                        : Outcome::notBack;
  result.reason = what + suffix + "; " + back.detail;
  return result;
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
  }
  return "failed";
}

bool succeeded(Outcome outcome) {
  return outcome == Outcome::success || outcome == Outcome::upgraded;
}

std::vector<MinerResult> upgradeMiners(const std::vector<std::string>& ips, const UpgradePlan& plan,
                                       const std::function<void(const MinerResult&)>& onResult) {
  std::vector<MinerResult> results(ips.size());
  ImageCache images(plan.firmwarePath);
  std::atomic<std::size_t> next{0};
  std::mutex reporting;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < ips.size();) {
      MinerResult result = upgradeOne(ips[i], plan, images);
      std::lock_guard lock(reporting);
      onResult(result);
      results[i] = std::move(result);
    }
  };
  {
    const std::size_t workers =
        std::clamp<std::size_t>(plan.parallel, 1, std::max<std::size_t>(ips.size(), 1));
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  }
  return results;
}

}  // namespace cli
