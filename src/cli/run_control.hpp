#pragma once
// How a batch upgrade is told to stop, and what it has under way meanwhile.
//
// A stop (an interrupt from outside, the pilot not passing, too many failed
// miners, a journal that cannot be written) means: no miner starts any more
// and no further upload begins; uploads and the courses under way finish.
// The first reason given is the one reported. The courses and uploads under
// way are kept so that an interrupt that ends the process at once can still
// say which it cut.
//
// Thread-safe.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/identity.hpp"

namespace cli {

class RunControl {
 public:
  virtual ~RunControl() = default;

  // Asks for a stop; true when this is the first request.
  bool stop(const std::string& reason);

  // What a request to end from outside (an interrupt, the console's close)
  // asks of the run. An ordinary one that is the first stop request stops
  // it, as stop(reason) does; one that comes when the run is stopping
  // already, or one after which the system ends the process within seconds
  // anyway (`atOnce`), ends it now: the uploads under way are cut, not
  // finished. Either way the run is stopping from then on.
  enum class Interrupt { stop, endNow };
  Interrupt interrupt(const std::string& reason, bool atOnce);
  bool stopping() const { return stopping_.load(); }
  std::string reason() const;

  // One miner's course under way, as far as it has come.
  struct Course {
    std::string ip;
    Identity identity;
    std::string model = {};
    bool uploading = false;  // its upload is on the wire
    bool uploaded = false;   // the miner accepted it; its return is awaited
  };

  // Marks a course under way from its start until endCourse(ip).
  void beginCourse(const std::string& ip, const Identity& identity);
  void setModel(const std::string& ip, const std::string& model);
  void endCourse(const std::string& ip);
  std::vector<Course> coursesUnderWay() const;

  struct Upload {
    std::string ip;
    Identity identity;
  };
  // Marks an upload to `ip` as under way until `endUpload(ip)`; false (and
  // nothing marked) when a stop came first, so that no upload starts after
  // it.
  bool beginUpload(const std::string& ip, const Identity& identity);
  // `accepted`: the miner took it (and the journal says so). Virtual, as is
  // the next, so that a test can hold an upload's end while another thread
  // looks at what is under way.
  virtual void endUpload(const std::string& ip, bool accepted = false);
  virtual std::vector<Upload> uploadsUnderWay() const;

 private:
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string reason_;                       // guarded by mutex_
  std::map<std::string, Course> courses_;    // guarded by mutex_
  std::map<std::string, Identity> uploads_;  // guarded by mutex_
};

}  // namespace cli
