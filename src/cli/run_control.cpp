#include "cli/run_control.hpp"

namespace cli {

bool RunControl::stop(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;
  reason_ = reason;
  stopping_ = true;
  return true;
}

std::string RunControl::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

bool RunControl::beginUpload(const std::string& ip, const Identity& identity) {
  // Under the lock that stop() takes: an upload either begins before the
  // stop, and is counted as under way, or not at all.
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;
  underWay_[ip] = identity;
  return true;
}

void RunControl::endUpload(const std::string& ip) {
  std::lock_guard lock(mutex_);
  underWay_.erase(ip);
}

std::vector<RunControl::Upload> RunControl::uploadsUnderWay() const {
  std::lock_guard lock(mutex_);
  std::vector<Upload> uploads;
  for (const auto& [ip, identity] : underWay_) uploads.push_back({ip, identity});
  return uploads;
}

}  // namespace cli
