#pragma once
// Where a request to end the process (from outside, on a thread of its own)
// goes, by the stage the program is in:
//  - while the window is being started: it stops the start (startToken()),
//    which ends the launched browser and removes its profile folder;
//  - once the window is open: it closes the window, so the program leaves
//    the usual way;
//  - once the program has begun to leave: nowhere. After leaving() returns,
//    request() touches nothing it was given, so the window may be destroyed.
// A request that falls between the start's end and windowOpen() is not
// lost: windowOpen() closes the window at once.
//
// Thread-safe.

#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

namespace host {

class EndRequests {
 public:
  EndRequests() = default;
  EndRequests(const EndRequests&) = delete;
  EndRequests& operator=(const EndRequests&) = delete;

  std::stop_token startToken() const { return start_.get_token(); }

  void windowOpen(std::function<void()> closeWindow) {
    std::lock_guard lock(mutex_);
    if (leaving_) return;
    closeWindow_ = std::move(closeWindow);
    if (start_.stop_requested()) closeWindow_();
  }

  void request() {
    std::lock_guard lock(mutex_);
    if (leaving_) return;
    if (closeWindow_) {
      closeWindow_();
    } else {
      start_.request_stop();
    }
  }

  void leaving() {
    std::lock_guard lock(mutex_);
    leaving_ = true;
    closeWindow_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::stop_source start_;
  std::function<void()> closeWindow_;  // guarded by mutex_
  bool leaving_ = false;               // guarded by mutex_
};

}  // namespace host
