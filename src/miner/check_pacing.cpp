#include "miner/check_pacing.hpp"

#include <algorithm>

namespace miner {

CheckPacing::CheckPacing(std::size_t addresses, std::size_t maxInFlight)
    : maxInFlight_(std::max<std::size_t>(1, maxInFlight)),
      limit_(maxInFlight_),
      failures_(addresses, 0) {}

std::optional<std::size_t> CheckPacing::next(Clock::time_point now) {
  if (inFlight_ >= limit_ || now < pauseEnd_) return std::nullopt;
  std::size_t index = 0;
  if (!retries_.empty()) {
    index = retries_.front();
    retries_.pop_front();
  } else if (nextNew_ < failures_.size()) {
    index = nextNew_++;
  } else {
    return std::nullopt;
  }
  ++inFlight_;
  return index;
}

std::optional<CheckResult> CheckPacing::ended(std::size_t index, AttemptEnd end,
                                              Clock::time_point now) {
  --inFlight_;
  if (end == AttemptEnd::localShortage) {
    if (++failures_[index] >= kLocalFailuresPerAddress) {
      ++settled_;
      return CheckResult::untried;
    }
    retries_.push_back(index);
    // One cut per pause: the failures of one burst all answer the same
    // shortage, and cutting for each would bring the limit down to one.
    if (now >= pauseEnd_) {
      limit_ = std::max<std::size_t>(1, inFlight_ - inFlight_ / 8);
      pause_ = std::min(kLongestPause, pause_ == pause_.zero() ? kFirstPause : pause_ * 2);
      pauseEnd_ = now + pause_;
    }
    return std::nullopt;
  }
  pause_ = pause_.zero();
  limit_ = std::min(maxInFlight_, limit_ + 1);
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
  return std::nullopt;
}

}  // namespace miner
