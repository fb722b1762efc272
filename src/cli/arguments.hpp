#pragma once
// The command line of norvyn-cli: which command, its options and its
// targets, checked before anything is sent to any miner. Every mistake is a
// message for the operator; the program then ends with status 2.
//
//   norvyn-cli scan [--probes N] [--connections N] [--all] [--json | --csv] [--output FILE]
//                   [--saved] [--log FILE] RANGE...
//   norvyn-cli upgrade --firmware FILE [--clear-config] [--ip-suffix]
//                      [--parallel N] [--verify[=MINUTES]] [--from ROWS.json]
//                      [--plan] [--json] [--pilot N] [--max-failures N] [--journal FILE]
//                      [--rescan RANGE]... [--whole-file] [--log FILE] [TARGET...]
//   norvyn-cli --version
//
// --pilot verifies every miner (with --verify's limit, or the default one);
// --rescan needs verification (--verify or --pilot).
//
// Options take their value as the next argument or after "=", except
// --verify, whose value only follows "=". Pure functions; thread-safe.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "miner/connection_check.hpp"

namespace cli {

inline constexpr std::size_t kDefaultProbes = 50;
inline constexpr std::size_t kMaxProbes = 256;
inline constexpr std::size_t kMaxConnections = 65536;
inline constexpr std::size_t kMaxParallel = 32;
inline constexpr std::chrono::minutes kDefaultVerifyLimit{10};
// The longest --verify limit taken, a day.
inline constexpr double kMaxVerifyMinutes = 1440;
// The largest --pilot and --max-failures taken: more miners than any target
// list holds.
inline constexpr std::size_t kMaxCount = 1'000'000;

extern const std::string_view kUsage;

enum class Format { table, json, csv };

struct HelpCommand {};

struct VersionCommand {};

struct ScanCommand {
  std::vector<std::string> ranges;
  // Also the range list the window's last Scan saved, ahead of `ranges`.
  bool saved = false;
  std::size_t probes = kDefaultProbes;
  // Connection checks in flight (see miner/connection_check.hpp).
  std::size_t connections = miner::kDefaultConnections;
  bool all = false;  // list every address with its status, not only the miners
  Format format = Format::table;
  std::optional<std::string> output;  // the file the rows go to; unset: standard output
  std::optional<std::string> log;  // the file given to --log
};

struct UpgradeCommand {
  std::string firmware;
  bool clearConfig = false;
  bool ipSuffix = false;
  std::size_t parallel = 1;
  // How long to wait for each miner to come back; unset: no verification.
  std::optional<std::chrono::milliseconds> verify;
  std::vector<std::string> targets;
  std::optional<std::string> fromRows;  // the file given to --from
  std::optional<std::string> log;       // the file given to --log
  bool plan = false;                    // say what each miner would get; send nothing
  bool json = false;                    // the plan, or the results, as JSON
  // A sound container without an image for a miner's model is sent whole;
  // without it such a miner gets nothing.
  bool wholeFile = false;
  std::size_t pilot = 0;                // miners that go first; 0: no pilot
  std::size_t maxFailures = 0;          // 0: no limit
  std::optional<std::string> journal;   // the file given to --journal
  std::vector<std::string> rescan;      // where to look for miners not back
};

using Command = std::variant<HelpCommand, VersionCommand, ScanCommand, UpgradeCommand>;

// Reads the arguments after the program's name. Checks their form only:
// ranges and targets are expanded, and files looked at, later.
Result<Command> parseArguments(std::span<const std::string> args);

// A firmware file the upload can send: an existing regular file that can be
// read, whose name contains ".qzv" or ".auth" (any letter case) as the
// window's firmware list demands (the name decides how the miner's answer is
// judged).
Status checkFirmwareFile(const std::string& path);

}  // namespace cli
