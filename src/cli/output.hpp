#pragma once
// What norvyn-cli writes: the scan's rows as an aligned table, as JSON (the
// keys and values the window's miner table receives) or as CSV; the
// progress of a scan on standard error; the upgrade's result lines and
// summary.
//
// Texts read from miners go to a terminal only with their control characters
// replaced, so that no miner can move the cursor or retitle the terminal;
// JSON and CSV keep them (escaped or quoted) for the scripts that read them.
// The functions are pure and thread-safe; a Progress is used from one thread
// at a time.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parallel_upgrade.hpp"
#include "scan/miner_row.hpp"
#include "scan/probe.hpp"

namespace cli {

// `text` with every control character (below 0x20, and 0x7F) written as "?".
std::string printable(std::string_view text);

// The lines' fields in columns two blanks apart, lined up by the widest
// value (in bytes), trailing blanks dropped; a line end after each line.
std::string alignedColumns(const std::vector<std::vector<std::string>>& lines);

// Column heads in the order of the row's fields; pools and workers joined
// by ";" and columns lined up by the widest value (in bytes).
std::string rowsTable(const scan::MinerRows& rows);

// The rows as plain JSON (scan::writeRows), "[]" for none, and a line end.
std::string rowsJson(const scan::MinerRows& rows);

// A head line with the JSON keys, then one line per row; pools and workers
// joined by ";". Fields holding a comma, a double quote, a line end or a
// leading or trailing blank are quoted, with double quotes doubled
// (RFC 4180). Lines end in CRLF, as RFC 4180 writes them.
std::string rowsCsv(const scan::MinerRows& rows);

// Every address scanned with its status (scan::statusText), in the order
// scanned; a miner's fields follow. The table: IP, STATUS, then the row's
// columns. JSON: an array of objects, "ip", "status", then for a miner the
// row's other members as the page receives them. CSV: ip,status, then the
// row's keys.
std::string statusTable(const std::vector<std::string>& addresses,
                        const std::vector<scan::ProbeOutcome>& outcomes);
std::string statusJson(const std::vector<std::string>& addresses,
                       const std::vector<scan::ProbeOutcome>& outcomes);
std::string statusCsv(const std::vector<std::string>& addresses,
                      const std::vector<scan::ProbeOutcome>& outcomes);

// How many addresses hold each status: "addresses 9: 2 miner, 1 refused,
// 3 no answer, 1 unreachable, 1 not a miner, 1 wrong credentials".
std::string statusSummary(const std::vector<scan::ProbeOutcome>& outcomes);

// Whether a redraw is due: the first one, then one each `interval` at most.
class RedrawThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RedrawThrottle(std::chrono::steady_clock::duration interval = kInterval,
                          Clock clock = std::chrono::steady_clock::now);
  // True when a redraw is due now; it then counts as made.
  bool due();

  // Ten redraws a second look continuous; a scan of a /16 answers far
  // faster than a console redraws.
  static constexpr std::chrono::milliseconds kInterval{100};

 private:
  std::chrono::steady_clock::duration interval_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// A scan's progress on standard error: on a terminal one bar that is redrawn
// in place ("[#####-----] 120/254 probed, 3 found"), at most as often as
// `throttle` lets it, and once more at the end; elsewhere a plain line each
// time another tenth of the addresses is probed, and at the end. Each text
// goes to `write`, which must not wait for the terminal (the scan's lock is
// held meanwhile).
class Progress {
 public:
  using Write = std::function<void(std::string)>;
  Progress(Write write, bool terminal, std::size_t total, RedrawThrottle throttle = RedrawThrottle());
  void update(std::size_t probed, std::size_t found);
  void finish(std::size_t found);

 private:
  std::string bar(std::size_t probed, std::size_t found) const;

  Write write_;
  bool terminal_;
  std::size_t total_;
  RedrawThrottle throttle_;
  std::size_t nextLine_ = 0;  // probed count that earns the next plain line
};

// One line per miner: address, model, outcome, reason, MAC and serial,
// separated by tabs ("-" for an empty field), control characters replaced.
std::string resultLine(const MinerResult& result);

// The same as one JSON object and a line end: "ip", "mac", "sn", "model",
// "image" ("image" or "whole-file"), "sha256" (of the bytes sent), "outcome",
// "reason" and "at" (where it came back, when not at "ip"); fields without a
// value are null.
std::string resultJson(const MinerResult& result);

// "miners 5: 3 succeeded, 2 failed", with the verification's outcomes named
// when it ran ("miners 5: 2 upgraded, 1 unchanged, 1 not back, 1 failed"),
// then, when there are any, the miners skipped as upgraded by an earlier
// run, met twice, not identified, never started and cut (", 3 already
// upgraded, 1 repeated, 1 unknown, 2 not started, 1 cut").
std::string summaryLine(const std::vector<MinerResult>& results, bool verified);

}  // namespace cli
