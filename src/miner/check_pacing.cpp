#include "miner/check_pacing.hpp"

#include <algorithm>

namespace miner {
namespace {

// Starts on the link that fall behind their even schedule may catch up this
// much at once, no more: a burst of resolutions fails in a burst three
// seconds later, and the system's reports of those failures are rate-limited.
constexpr std::chrono::milliseconds kLinkCatchUp{20};

}  // namespace

CheckPacing::CheckPacing(std::size_t addresses, std::size_t maxInFlight)
    : CheckPacing(std::vector<bool>(addresses, false), maxInFlight, LinkPacing{}) {}

CheckPacing::CheckPacing(const std::vector<bool>& onLink, std::size_t maxInFlight, LinkPacing link)
    : onLink_(onLink),
      maxInFlight_(std::max<std::size_t>(1, maxInFlight)),
      limit_(maxInFlight_),
      failures_(onLink.size(), 0),
      linkTries_(onLink.size(), 0),
      link_(link),
      linkLimit_(std::clamp<std::size_t>(link.atOnce, 1, maxInFlight_)) {
  for (std::size_t i = 0; i < onLink_.size(); ++i) (onLink_[i] ? newLink_ : newWide_).push_back(i);
}

CheckPacing::Clock::duration CheckPacing::linkInterval() const {
  return std::chrono::duration_cast<Clock::duration>(link_.resolveTime) /
         static_cast<long>(std::max<std::size_t>(1, linkLimit_));
}

bool CheckPacing::linkMayStart(Clock::time_point now) const {
  return linkInFlight_ < linkLimit_ && now >= linkNextStart_;
}

std::optional<std::size_t> CheckPacing::next(Clock::time_point now) {
  if (inFlight_ >= limit_ || now < pauseEnd_) return std::nullopt;
  // Tries again before first tries; first tries in the addresses' order,
  // except that one on the link waiting for its turn lets the others by.
  const bool link = linkMayStart(now);
  std::deque<std::size_t>* from = nullptr;
  if (!retryWide_.empty()) {
    from = &retryWide_;
  } else if (link && !retryLink_.empty()) {
    from = &retryLink_;
  } else if (link && !newLink_.empty() &&
             (newWide_.empty() || newLink_.front() < newWide_.front())) {
    from = &newLink_;
  } else if (!newWide_.empty()) {
    from = &newWide_;
  }
  if (from == nullptr) return std::nullopt;
  const std::size_t index = from->front();
  from->pop_front();
  ++inFlight_;
  if (onLink_[index]) {
    ++linkInFlight_;
    linkLimitReached_ = std::max(linkLimitReached_, linkInFlight_);
    linkNextStart_ = std::max(linkNextStart_, now - kLinkCatchUp) + linkInterval();
  }
  return index;
}

void CheckPacing::cutLink(std::size_t to, Clock::time_point now) {
  // One cut per resolution time: the attempts of one burst all answer the
  // same shortage, and cutting for each would bring the limit down to one.
  if (linkCutAt_ && now - *linkCutAt_ < link_.resolveTime) return;
  linkCutAt_ = now;
  linkLimit_ = std::max<std::size_t>(1, std::min(linkLimit_, to));
}

void CheckPacing::tableOverflowed(Clock::time_point now) {
  cutLink(linkInFlight_ - linkInFlight_ / 4, now);
}

std::optional<CheckResult> CheckPacing::ended(std::size_t index, AttemptEnd end,
                                              Clock::time_point now) {
  --inFlight_;
  if (onLink_[index]) --linkInFlight_;
  if (end == AttemptEnd::localShortage) {
    if (++failures_[index] >= kLocalFailuresPerAddress) {
      ++settled_;
      return CheckResult::untried;
    }
    (onLink_[index] ? retryLink_ : retryWide_).push_back(index);
    if (now >= pauseEnd_) {
      limit_ = std::max<std::size_t>(1, inFlight_ - inFlight_ / 8);
      pause_ = std::min(kLongestPause, pause_ == pause_.zero() ? kFirstPause : pause_ * 2);
      pauseEnd_ = now + pause_;
    }
    return std::nullopt;
  }
  if (end == AttemptEnd::unresolved) {
    if (++linkTries_[index] < kLinkTries) {
      retryLink_.push_back(index);
      cutLink(linkLimit_ / 2, now);
      return std::nullopt;
    }
    ++unvouched_;
    end = AttemptEnd::noAnswer;
  }
  pause_ = pause_.zero();
  limit_ = std::min(maxInFlight_, limit_ + 1);
  return settle(end);
}

std::optional<CheckResult> CheckPacing::settle(AttemptEnd end) {
  ++settled_;
  switch (end) {
    case AttemptEnd::accepted:
      return CheckResult::accepted;
    case AttemptEnd::refused:
      return CheckResult::refused;
    case AttemptEnd::unreachable:
      return CheckResult::unreachable;
    case AttemptEnd::unknown:
      return CheckResult::untried;
    default:
      return CheckResult::noAnswer;
  }
}

std::optional<CheckPacing::Clock::time_point> CheckPacing::pausedUntil(
    Clock::time_point now) const {
  if (now < pauseEnd_) return pauseEnd_;
  const bool linkWaiting = !retryLink_.empty() || !newLink_.empty();
  if (linkWaiting && linkInFlight_ < linkLimit_ && now < linkNextStart_) return linkNextStart_;
  return std::nullopt;
}

}  // namespace miner
