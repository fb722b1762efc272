#pragma once
// The journal of a batch upgrade: one JSON object per line, appended and
// held on disk as each event happens, so that a run that was interrupted,
// killed or lost with its machine can be taken up again without flashing
// any miner twice.
//
// Lines (each with "time", UTC, and the miner's "ip", "mac" and "sn", empty
// when the miner did not tell them):
//   {"event":"run", ...}                   a run begins (no miner fields)
//   {"event":"started", ...}               a miner's course begins
//   {"event":"uploaded", ...}              the miner accepted the upload
//   {"event":"outcome","outcome":W,"reason":R[,"at":IP2]}
//                                          its end; W as in the result lines,
//                                          "at" where it was found again
//   {"event":"cut", ...}                   its upload was cut by a second
//                                          interrupt
//
// A miner counts as done when its last event is an outcome that succeeded,
// or "uploaded" (it took the firmware; only its return was not seen): those
// are skipped when the journal is read again; every other miner is taken up.
// A miner is matched by MAC and serial when the journal and the miner both
// tell them, else by address.
//
// A line cut short by a crash mid-write is ignored when it is the last line,
// or when the next run's "run" line follows it; any other line that is not
// a journal entry refuses the journal.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "error.hpp"
#include "platform/durable_append.hpp"

namespace cli {

// How a miner tells who it is: its MAC address and serial number.
struct Identity {
  std::string mac;
  std::string serial;
  bool known() const { return !mac.empty(); }
};

// What an earlier run's journal says has been done. Pure after reading;
// thread-safe to query.
class JournalState {
 public:
  // Reads the journal at `path`; a missing file is an empty journal.
  static Result<JournalState> read(const std::string& path);
  // Reads a journal's text.
  static Result<JournalState> parse(std::string_view text);

  // True when the miner now at `ip`, telling `identity` (or nothing), was
  // upgraded by an earlier run.
  bool done(const std::string& ip, const Identity& identity) const;

 private:
  std::map<std::pair<std::string, std::string>, bool> byIdentity_;  // MAC, serial -> done
  std::map<std::string, bool> byAddress_;             // entries without identity
  std::map<std::string, bool> anyAtAddress_;          // every entry, by its address
};

// Appends the events of one run. Thread-safe: events from many workers are
// written one at a time. A failure to write is reported once on standard
// error and the run goes on: the miners are being flashed either way.
class Journal {
 public:
  static Result<Journal> open(const std::string& path);

  void started(const std::string& ip, const Identity& identity);
  void uploaded(const std::string& ip, const Identity& identity);
  void outcome(const std::string& ip, const Identity& identity, std::string_view word,
               const std::string& reason, const std::string& foundAt);
  void cut(const std::string& ip, const Identity& identity);

  Journal(Journal&& other) noexcept : file_(std::move(other.file_)), failed_(other.failed_) {}

 private:
  explicit Journal(platform::DurableAppend file) : file_(std::move(file)) {}
  void write(std::string line);

  std::mutex mutex_;
  platform::DurableAppend file_;  // guarded by mutex_
  bool failed_ = false;           // guarded by mutex_
};

}  // namespace cli
