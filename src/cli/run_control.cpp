#include "cli/run_control.hpp"

namespace cli {

bool RunControl::stop(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;
  reason_ = reason;
  stopping_ = true;
  return true;
}

RunControl::Interrupt RunControl::interrupt(const std::string& reason, bool atOnce) {
  const bool first = stop(reason);
  return first && !atOnce ? Interrupt::stop : Interrupt::endNow;
}

std::string RunControl::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void RunControl::beginCourse(const std::string& ip, const Identity& identity) {
  std::lock_guard lock(mutex_);
  courses_[ip] = Course{ip, identity};
}

void RunControl::setModel(const std::string& ip, const std::string& model) {
  std::lock_guard lock(mutex_);
  if (auto it = courses_.find(ip); it != courses_.end()) it->second.model = model;
}

void RunControl::endCourse(const std::string& ip) {
  std::lock_guard lock(mutex_);
  courses_.erase(ip);
}

std::vector<RunControl::Course> RunControl::coursesUnderWay() const {
  std::lock_guard lock(mutex_);
  std::vector<Course> courses;
  for (const auto& [ip, course] : courses_) courses.push_back(course);
  return courses;
}

bool RunControl::beginUpload(const std::string& ip, const Identity& identity) {
  // Under the lock that stop() takes: an upload either begins before the
  // stop, and is counted as under way, or not at all.
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;
  uploads_[ip] = identity;
  if (auto it = courses_.find(ip); it != courses_.end()) it->second.uploading = true;
  return true;
}

void RunControl::endUpload(const std::string& ip, bool accepted) {
  std::lock_guard lock(mutex_);
  uploads_.erase(ip);
  if (auto it = courses_.find(ip); it != courses_.end()) {
    it->second.uploading = false;
    it->second.uploaded = accepted;
  }
}

std::vector<RunControl::Upload> RunControl::uploadsUnderWay() const {
  std::lock_guard lock(mutex_);
  std::vector<Upload> uploads;
  for (const auto& [ip, identity] : uploads_) uploads.push_back({ip, identity});
  return uploads;
}

}  // namespace cli
