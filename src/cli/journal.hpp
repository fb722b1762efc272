#pragma once
// The journal of a batch upgrade: one JSON object per line, appended and
// held on disk as each event happens, so that a run that was interrupted,
// killed or lost with its machine can be taken up again without flashing
// any miner twice, and without letting a miner whose return was never seen
// count as upgraded.
//
// Lines (each with "time", UTC, and the miner's "ip", "mac" and "sn", empty
// when the miner did not tell them):
//   {"event":"run","pid":P,"firmware":PATH,"sha256":H,"size":N}
//                                          a run begins (no miner fields):
//                                          its process and its firmware file
//   {"event":"started","build":B, ...}     a miner's course begins; B its
//                                          build before the upload
//   {"event":"uploaded", ...}              the miner accepted the upload
//   {"event":"sent", ...}                  the whole upload went out, its
//                                          answer was lost, and the miner was
//                                          not seen back: it may have taken it
//   {"event":"outcome","outcome":W,"reason":R[,"at":IP2]}
//                                          its end; W its word (outcome.hpp),
//                                          "at" where it was found again
//   {"event":"cut", ...}                   its upload was cut by a second
//                                          interrupt
//
// Every run of one journal sends the same file: a journal whose runs named
// another SHA-256, or none (an older norvyn-cli wrote it), is refused, so a
// journal never vouches for miners flashed with other bytes.
//
// A line cut short by a crash mid-write is ignored when it is the last line,
// or when the next run's "run" line follows it; any other line that is not
// a journal entry refuses the journal.
//
// A run holds the journal locked from opening to its end: a second run on
// the same journal is refused and told which process holds it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/identity.hpp"
#include "cli/outcome.hpp"
#include "error.hpp"
#include "platform/durable_append.hpp"

namespace cli {

class RunControl;

// What earlier runs did to one miner, by its last events.
struct EarlierCourse {
  enum class Stage {
    none,      // nothing, or a course that ended without the firmware taking
    started,   // begun, its upload possibly sent (or cut), its acceptance never recorded
    sent,      // its upload went out whole, its answer was lost; its return was not seen
    accepted,  // the miner accepted the upload; its return was not seen
    verified,  // it came back with a new build
  };
  Stage stage = Stage::none;
  std::string buildBefore = {};  // its build when its last course began, if recorded
};

// The first line of a run, as far as it tells.
struct RunLine {
  std::string time;
  std::uint64_t pid = 0;
  std::string firmware;
  std::string sha256;  // empty: the line names none
};

// What an earlier run's journal says has been done. Pure after reading;
// thread-safe to query.
class JournalState {
 public:
  // Reads the journal at `path`; a missing file is an empty journal.
  static Result<JournalState> read(const std::string& path);
  // Reads a journal's text.
  static Result<JournalState> parse(std::string_view text);

  // The miner now at `ip`, telling `identity`: matched by its identity when
  // it tells both MAC and serial (then entries at its address recorded
  // without an identity count too), else by the address alone, any entry
  // there counting.
  EarlierCourse find(const std::string& ip, const Identity& identity) const;

  // Every run line, in order.
  const std::vector<RunLine>& runs() const { return runs_; }

 private:
  std::map<Identity, EarlierCourse> byIdentity_;
  std::map<std::string, EarlierCourse> byAddress_;     // entries without a full identity
  std::map<std::string, EarlierCourse> anyAtAddress_;  // every entry, by its address
  std::vector<RunLine> runs_;
};

// Appends the events of one run. Thread-safe: events from many workers are
// written one at a time. A failed write is the caller's to act on (it stops
// the run); the journal says so once on standard error.
class Journal {
 public:
  // Opens `path` (made when missing), locks it and reads what earlier runs
  // wrote. Errors: the file cannot be opened, locked or read, it is damaged
  // ("journal PATH: line 3 is not a journal entry"), or another run holds it
  // ("journal PATH is in use by another run (process 123, begun
  // 2026-12-14T10:00:00Z)").
  static Result<std::unique_ptr<Journal>> open(const std::string& path);

  const JournalState& earlier() const { return earlier_; }

  // Refuses the run when an earlier run of the journal named another file;
  // the error says which and what to do.
  Status checkFirmware(const std::string& sha256) const;

  // The run's first line. An error: it could not be written.
  Status begin(const std::string& firmware, const std::string& sha256, std::uint64_t size);

  Status started(const std::string& ip, const Identity& identity, const std::string& build);
  // Also ends the upload under way in `control`, in the same step: a cut
  // written by another thread finds the upload either still under way and
  // unrecorded, or recorded and no longer under way.
  Status uploaded(const std::string& ip, const Identity& identity, RunControl& control);
  // The upload went out whole, its answer was lost, and the miner was not
  // seen back: a resume checks its return rather than send it again.
  Status sent(const std::string& ip, const Identity& identity);
  Status outcome(const std::string& ip, const Identity& identity, Outcome outcome,
                 const std::string& reason, const std::string& foundAt);

  // For a second interrupt that ends the process: a "cut" line for every
  // upload `control` has under way, after which the journal takes no more
  // lines. Returns how many were cut.
  std::size_t cutAndClose(RunControl& control);

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

 private:
  Journal(std::string path, platform::DurableAppend file, JournalState earlier)
      : path_(std::move(path)), file_(std::move(file)), earlier_(std::move(earlier)) {}
  Status write(std::string line);        // takes mutex_
  Status writeLocked(std::string line);  // with mutex_ held

  const std::string path_;
  std::mutex mutex_;
  platform::DurableAppend file_;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_: after cutAndClose
  std::string lineStart_;         // guarded by mutex_: a line end owed to a torn last line
  const JournalState earlier_;
};

}  // namespace cli
