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
      linkMax_(std::clamp<std::size_t>(link.atOnce, 1, maxInFlight_)),
      linkLimit_(linkMax_) {
  for (std::size_t i = 0; i < onLink_.size(); ++i) (onLink_[i] ? newLink_ : newWide_).push_back(i);
}

std::size_t CheckPacing::linkOccupied() const {
  if (counted_) return *counted_ + startedSinceCount_;
  return linkInFlight_ + resolved_.size();
}

void CheckPacing::tableHeld(std::size_t entries) {
  counted_ = entries;
  startedSinceCount_ = 0;
}

// The places left for resolving addresses set the rate: each holds its
// entry for resolveTime.
CheckPacing::Clock::duration CheckPacing::linkInterval() const {
  const std::size_t occupied = linkOccupied();
  const std::size_t others = occupied > linkInFlight_ ? occupied - linkInFlight_ : 0;
  const std::size_t places = linkLimit_ > others ? linkLimit_ - others : 1;
  return std::chrono::duration_cast<Clock::duration>(link_.resolveTime) / static_cast<long>(places);
}

bool CheckPacing::linkMayStart(Clock::time_point now) const {
  return linkInFlight_ < linkLimit_ && linkOccupied() < linkLimit_ && now >= linkNextStart_;
}

void CheckPacing::releaseHeld(Clock::time_point now) {
  while (!resolved_.empty() && now - resolved_.front() >= link_.resolvedHold) resolved_.pop_front();
}

std::optional<std::size_t> CheckPacing::next(Clock::time_point now) {
  releaseHeld(now);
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
    ++startedSinceCount_;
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
  linkCalm_ = 0;
  linkLimit_ = std::max<std::size_t>(1, std::min(linkLimit_, to));
}

void CheckPacing::tableOverflowed(Clock::time_point now) {
  const std::size_t held = linkOccupied();
  cutLink(held - held / 4, now);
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
  if (onLink_[index]) {
    // A host that answered (accepted, refused, or resolved and stayed
    // silent) keeps its entry; an empty address's failed entry goes.
    if (end != AttemptEnd::unreachable && end != AttemptEnd::unknown) resolved_.push_back(now);
    if (linkLimit_ < linkMax_ && ++linkCalm_ >= kLinkRegrowth) {
      linkCalm_ = 0;
      ++linkLimit_;
    }
  }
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
  if (!linkWaiting) return std::nullopt;
  if (linkOccupied() >= linkLimit_) {
    // Only the held entries of hosts that answered stand in the way: the
    // oldest is released first. (Attempts in flight wake the check as they
    // end, and so does the system's next count.)
    if (!counted_ && linkInFlight_ < linkLimit_ && !resolved_.empty()) {
      return std::max(now, resolved_.front() + link_.resolvedHold);
    }
    return std::nullopt;
  }
  if (now < linkNextStart_) return linkNextStart_;
  return std::nullopt;
}

}  // namespace miner
