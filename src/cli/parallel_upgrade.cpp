#include "cli/parallel_upgrade.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "cli/arguments.hpp"
#include "cli/worker_pool.hpp"
#include "miner/image_cache.hpp"
#include "miner/queries.hpp"
#include "miner/upgrade.hpp"
#include "miner/upgrade_course.hpp"
#include "platform/power_holds.hpp"
#include "scan/build_stamp.hpp"

namespace cli {
namespace {

constexpr char kInterrupted[] = "stopped before its upload";
constexpr char kEarlierRun[] = "upgraded by an earlier run (journal)";

// What the workers of one run share.
struct Shared {
  const UpgradePlan& plan;
  // Its images null when the file could not be opened, for its `unreadable`.
  miner::BatchUpload batch;
  RunControl& control;
  std::mutex mutex;
  std::map<Identity, std::string> startedAt;  // guarded by mutex: where each was met
};

std::string identityText(const Identity& identity) {
  return "MAC " + (identity.mac.empty() ? "-" : identity.mac) + ", serial " +
         (identity.serial.empty() ? "-" : identity.serial);
}

// The verdict of a miner's return as an outcome.
Outcome outcomeOf(Verdict verdict) {
  return verdict == Verdict::upgraded    ? Outcome::upgraded
         : verdict == Verdict::unchanged ? Outcome::unchanged
                                         : Outcome::notBack;
}

// The run's part in a miner's upload course: its model told to the run, no
// upload begun once the run stops, an accepted upload in the journal.
class RunSteps : public miner::UploadSteps {
 public:
  RunSteps(Shared& run, MinerResult& result) : run_(run), result_(result) {}

  bool modelAnswered(const Result<miner::mtype>& model) override {
    if (!model) {
      result_.reason = model.error().message;
      return false;
    }
    result_.model = model->MinerType;
    board_ = model->Subtype;
    run_.control.setModel(result_.ip, result_.model);
    return true;
  }

  bool uploadBegins(const miner::FirmwareImage&) override {
    if (run_.control.beginUpload(result_.ip, result_.identity)) return true;
    result_.outcome = Outcome::notStarted;
    result_.reason = run_.control.reason() + "; " + kInterrupted;
    return false;
  }

  void uploadEnded(const Status& sent, const miner::FirmwareImage* image) override {
    if (!image) return;
    result_.image = image->wholeFile ? "whole-file" : "image";
    result_.sha256 = run_.batch.images->sha256Of(*image);
    what = image->wholeFile ? "whole file sent"
                            : "image for " + result_.model + " / " + board_ + " sent";
    if (sent && run_.plan.journal) {
      if (auto written = run_.plan.journal->uploaded(result_.ip, result_.identity, run_.control);
          !written)
        run_.control.stop("journal: " + written.error().message);
    } else {
      run_.control.endUpload(result_.ip, sent.has_value());
    }
  }

  std::string what;  // what was sent, once it went out

 private:
  Shared& run_;
  MinerResult& result_;
  std::string board_;
};

// One miner's course. `started` is set once it counts as started: its
// events go to the journal.
MinerResult upgradeOne(const std::string& ip, Shared& run, bool& started) {
  const UpgradePlan& plan = run.plan;
  RunControl& control = run.control;
  MinerResult result{ip, "", Outcome::failed, ""};
  // Who the miner is and what it runs: to recognise it in the journal and
  // in this run, and to judge its return.
  const Result<MinerState> before = minerState(ip);
  if (before) result.identity = before->identity;

  if (result.identity.known()) {
    std::lock_guard lock(run.mutex);
    auto [it, added] = run.startedAt.try_emplace(result.identity, ip);
    if (!added) {
      result.outcome = Outcome::repeated;
      result.reason = "the same miner as " + it->second + " (" + identityText(result.identity) +
                      "), taken up there in this run";
      return result;
    }
  }

  EarlierCourse earlier;
  if (plan.earlier) {
    const bool identified = before && (result.identity.known() || result.identity.none());
    earlier = plan.earlier->find(ip, identified ? result.identity : Identity{});
    if (!identified && earlier.stage != EarlierCourse::Stage::none) {
      result.outcome = Outcome::unknown;
      result.reason =
          "cannot tell whether this is the miner an earlier run (journal) took up "
          "here: " +
          (before ? "it tells only one of its MAC and serial"
                  : "no answer to the identity query: " + before.error().message);
      return result;
    }
  }
  using Stage = EarlierCourse::Stage;
  // A course that began and whose miner runs another build now: its upload
  // took before the program died.
  const bool buildChanged = earlier.stage == Stage::started && before &&
                            !earlier.buildBefore.empty() && !before->build.empty() &&
                            before->build != earlier.buildBefore &&
                            scan::firmwareStamp(before->build).has_value();
  const bool tookEarlier = earlier.stage == Stage::accepted || buildChanged;
  // Sent whole by an earlier run, its answer lost, never seen back: checked
  // like an accepted upload, with or without --verify.
  const bool sentEarlier = earlier.stage == Stage::sent;
  if (earlier.stage == Stage::verified || (tookEarlier && !plan.verify)) {
    result.outcome = Outcome::alreadyUpgraded;
    result.reason = kEarlierRun;
    return result;
  }
  if (control.stopping()) {
    result.outcome = Outcome::notStarted;
    result.reason = control.reason();
    return result;
  }
  control.beginCourse(ip, result.identity);
  started = true;

  if (tookEarlier || sentEarlier) {
    // Taken by an earlier run that never saw it return: verified now, never
    // sent again.
    const Verification back =
        awaitReturn(ip, MinerState{result.identity, earlier.buildBefore},
                    plan.verify.value_or(VerifyOptions{kDefaultVerifyLimit}));
    result.outcome =
        back.verdict == Verdict::upgraded ? Outcome::alreadyUpgraded : outcomeOf(back.verdict);
    result.reason =
        std::string(back.verdict == Verdict::upgraded ? kEarlierRun
                    : sentEarlier ? "sent by an earlier run, its answer lost (journal)"
                                  : "uploaded by an earlier run (journal)") +
        "; its return checked now: " + back.detail;
    result.foundAt = back.foundAt;
    return result;
  }

  if (plan.journal) {
    if (auto written = plan.journal->started(ip, result.identity, before ? before->build : "");
        !written) {
      control.stop("journal: " + written.error().message);
      started = false;
      result.outcome = Outcome::notStarted;
      result.reason = "journal: " + written.error().message;
      return result;
    }
  }
  if (plan.verify && !before) {
    // Without the build time before, a return could not be judged; such a
    // miner is left alone rather than upgraded blind.
    result.reason = "build time before the upgrade not read: " + before.error().message;
    return result;
  }
  RunSteps steps(run, result);
  const auto end = miner::uploadCourse(ip, run.batch, steps);
  if (!end) return result;
  const Status& sent = end->sent;
  const std::string& what = steps.what;
  // As in the window: the suffix is asked for whatever the upload's outcome.
  std::string suffix;
  if (end->suffix) {
    suffix =
        *end->suffix ? "; ip suffix asked" : "; ip suffix not set: " + end->suffix->error().message;
  }
  if (!sent) {
    result.reason = sent.error().message + suffix;
    if (sent.error().kind != ErrorKind::replyLost || !before) return result;
    // The whole image went out and the answer was lost: a miner restarting
    // with its new firmware does that. Its return decides.
    const Verification back =
        awaitReturn(ip, *before, plan.verify.value_or(VerifyOptions{kDefaultVerifyLimit}));
    result.reason =
        what + ", its reply lost (" + sent.error().message + ")" + suffix + "; " + back.detail;
    result.foundAt = back.foundAt;
    if (back.verdict == Verdict::notBack && plan.journal) {
      if (auto written = plan.journal->sent(ip, result.identity); !written)
        control.stop("journal: " + written.error().message);
    }
    if (back.verdict == Verdict::upgraded)
      result.outcome = plan.verify ? Outcome::upgraded : Outcome::success;
    return result;
  }
  if (!plan.verify) {
    result.outcome = Outcome::success;
    result.reason = what + suffix;
    return result;
  }
  const Verification back = awaitReturn(ip, *before, *plan.verify);
  result.outcome = outcomeOf(back.verdict);
  result.reason = what + suffix + "; " + back.detail;
  result.foundAt = back.foundAt;
  return result;
}

// Runs the miners of `ips` at the positions `order` names, with up to
// plan.parallel workers. `ended` is told each result as it comes; a result
// left as it was means the miner was never taken.
void runMiners(const std::vector<std::string>& ips, const std::vector<std::size_t>& order,
               Shared& run, std::vector<std::optional<MinerResult>>& results,
               const std::function<void(MinerResult&, bool)>& ended) {
  WorkerPool(run.plan.parallel)
      .run(
          order.size(),
          [&](std::size_t n) {
            const std::size_t i = order[n];
            bool started = false;
            MinerResult result = upgradeOne(ips[i], run, started);
            ended(result, started);
            results[i] = std::move(result);
          },
          [&] { return !run.control.stopping(); });
}

// The pilot: the first `count` miners, then the first miner of each
// distinct image (as the cache hands them out) that none of those gets. A
// miner whose model cannot be asked now is left to its course.
std::vector<std::size_t> pilotMiners(const std::vector<std::string>& ips, std::size_t count,
                                     Shared& run) {
  count = std::min(count, ips.size());
  std::vector<std::size_t> pilot(count);
  for (std::size_t i = 0; i < count; ++i) pilot[i] = i;
  if (count == 0 || !run.batch.images) return pilot;
  std::vector<const std::string*> imageOf(ips.size(), nullptr);
  WorkerPool(run.plan.parallel).run(ips.size(), [&](std::size_t i) {
    auto model = miner::queryModel(ips[i]);
    if (!model) return;
    if (auto image = run.batch.images->imageFor(*model)) imageOf[i] = image->bytes.get();
  });
  std::set<const std::string*> covered;
  for (std::size_t i = 0; i < count; ++i) covered.insert(imageOf[i]);
  for (std::size_t i = count; i < ips.size(); ++i) {
    if (imageOf[i] && covered.insert(imageOf[i]).second) pilot.push_back(i);
  }
  return pilot;
}

}  // namespace

std::vector<MinerResult> upgradeMiners(const std::vector<std::string>& ips, const UpgradePlan& plan,
                                       const std::function<void(const MinerResult&)>& onResult) {
  // Until the last miner is back (with verification) or has taken its
  // firmware: a machine that sleeps cuts uploads and verifications short.
  platform::AwakeHold keepAwake;
  RunControl ownControl;
  RunControl& control = plan.control ? *plan.control : ownControl;
  std::unique_ptr<miner::ImageCache> ownImages;
  Shared run{plan,
             {plan.firmwarePath,
              plan.images,
              {},
              plan.clearConfig ? miner::Configuration::clear : miner::Configuration::keep,
              plan.ipSuffix},
             control,
             {},
             {}};
  if (!run.batch.images) {
    auto opened = miner::ImageCache::open(plan.firmwarePath);
    if (opened) {
      ownImages = std::move(*opened);
      run.batch.images = ownImages.get();
    } else {
      run.batch.unreadable = opened.error();
    }
  }
  std::vector<std::optional<MinerResult>> results(ips.size());
  std::mutex reporting;
  std::size_t failures = 0;  // guarded by reporting
  const auto ended = [&](MinerResult& result, bool started) {
    std::lock_guard lock(reporting);
    if (started && plan.journal) {
      if (auto written = plan.journal->outcome(result.ip, result.identity, result.outcome,
                                               result.reason, result.foundAt);
          !written)
        control.stop("journal: " + written.error().message);
    }
    if (failedTry(result.outcome)) ++failures;
    if (plan.maxFailures > 0 && failures >= plan.maxFailures) {
      control.stop(std::to_string(failures) + " miners failed (--max-failures " +
                   std::to_string(plan.maxFailures) + ")");
    }
    // Off the list of courses under way before its line goes out: a second
    // interrupt then reports it once, as cut or by this line.
    control.endCourse(result.ip);
    onResult(result);
  };

  const std::vector<std::size_t> pilot = pilotMiners(ips, plan.pilot, run);
  runMiners(ips, pilot, run, results, ended);
  if (!pilot.empty() && !control.stopping()) {
    const auto passed = std::count_if(pilot.begin(), pilot.end(), [&](std::size_t i) {
      const auto& r = results[i];
      return r && (r->outcome == Outcome::upgraded || r->outcome == Outcome::alreadyUpgraded);
    });
    if (static_cast<std::size_t>(passed) < pilot.size()) {
      control.stop("pilot not passed: " + std::to_string(pilot.size() - passed) + " of " +
                   std::to_string(pilot.size()) + " miners did not come back with a new build");
    }
  }
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < ips.size(); ++i) {
    if (std::find(pilot.begin(), pilot.end(), i) == pilot.end()) rest.push_back(i);
  }
  runMiners(ips, rest, run, results, ended);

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
