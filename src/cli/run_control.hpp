#pragma once
// How a batch upgrade is told to stop, and what it has under way meanwhile.
//
// A stop (an interrupt from outside, the pilot not passing, too many failed
// miners) means: no miner starts any more and no further upload begins;
// uploads and the courses under way finish. The first reason given is the
// one reported. The uploads under way are kept so that an interrupt that
// ends the process at once can still say which uploads it cut.
//
// Thread-safe.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/journal.hpp"

namespace cli {

class RunControl {
 public:
  // Asks for a stop; true when this is the first request.
  bool stop(const std::string& reason);
  bool stopping() const { return stopping_.load(); }
  std::string reason() const;

  struct Upload {
    std::string ip;
    Identity identity;
  };
  // Marks an upload to `ip` as under way until `endUpload(ip)`; false (and
  // nothing marked) when a stop came first, so that no upload starts after
  // it.
  bool beginUpload(const std::string& ip, const Identity& identity);
  void endUpload(const std::string& ip);
  std::vector<Upload> uploadsUnderWay() const;

 private:
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string reason_;                        // guarded by mutex_
  std::map<std::string, Identity> underWay_;  // guarded by mutex_
};

}  // namespace cli
