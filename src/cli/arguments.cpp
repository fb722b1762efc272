#include "cli/arguments.hpp"
#include "firmware/firmware_name.hpp"
#include "platform/error_text.hpp"
#include "platform/utf8_path.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace cli {

const std::string_view kUsage =
    "usage: norvyn-cli scan [--probes N] [--connections N] [--all] [--json | --csv]\n"
    "                       [--output FILE] [--saved] [--log FILE] RANGE...\n"
    "       norvyn-cli upgrade --firmware FILE [--clear-config] [--ip-suffix] [--parallel N]\n"
    "                          [--verify[=MINUTES]] [--from ROWS.json] [--plan] [--json]\n"
    "                          [--pilot N] [--max-failures N] [--journal FILE] [--rescan "
    "RANGE]...\n"
    "                          [--whole-file] [--log FILE] [TARGET...]\n"
    "       norvyn-cli --version\n"
    "A range or target is A.B.C.D, A.B.C.D~A.B.C.E, A.B.C.D-E or A.B.C.D/N (N from 16 to 32).\n"
    "--saved scans the range list of the window's last Scan too.\n"
    "scan --all lists every address with its status: miner, refused, no answer, unreachable,\n"
    "not a miner or wrong credentials.\n"
    "--log FILE also appends every line written, dated, to FILE.\n"
    "upgrade --json writes one JSON object per miner (the summary goes to standard error);\n"
    "--whole-file sends a container whole to a miner whose model it holds no image for.\n";

namespace {

Result<std::size_t> count(std::string_view option, const std::string& text, std::size_t most) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 1 ||
      value > most) {
    return fail(std::string(option) + " takes a whole number from 1 to " + std::to_string(most) +
                ", not \"" + text + "\"");
  }
  return value;
}

// Walks the arguments; an option's value is the text after "=" or else the
// next argument.
class Reader {
 public:
  explicit Reader(std::span<const std::string> args) : args_(args) {}

  bool done() const { return at_ >= args_.size(); }
  const std::string& next() { return args_[at_++]; }

  // When `arg` is option `name` (alone or with "="), its value.
  std::optional<Result<std::string>> value(const std::string& arg, std::string_view name) {
    if (arg == name) {
      if (done()) return fail(std::string(name) + " needs a value");
      return next();
    }
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
      return arg.substr(name.size() + 1);
    return std::nullopt;
  }

  // When `arg` is option `name`, its value as a whole number from 1 to
  // `most`.
  std::optional<Result<std::size_t>> count(const std::string& arg, std::string_view name,
                                           std::size_t most) {
    auto text = value(arg, name);
    if (!text) return std::nullopt;
    if (!*text) return std::unexpected(text->error());
    return cli::count(name, **text, most);
  }

 private:
  std::span<const std::string> args_;
  std::size_t at_ = 0;
};


bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

Result<Command> parseScan(Reader& in) {
  ScanCommand scan;
  bool json = false, csv = false;
  while (!in.done()) {
    const std::string& arg = in.next();
    if (auto n = in.count(arg, "--probes", kMaxProbes)) {
      if (!*n) return std::unexpected(n->error());
      scan.probes = **n;
    } else if (auto log = in.value(arg, "--log")) {
      if (!*log) return std::unexpected(log->error());
      scan.log = **log;
    } else if (auto n = in.count(arg, "--connections", kMaxConnections)) {
      if (!*n) return std::unexpected(n->error());
      scan.connections = **n;
    } else if (arg == "--all") {
      scan.all = true;
    } else if (auto output = in.value(arg, "--output")) {
      if (!*output) return std::unexpected(output->error());
      if ((*output)->empty()) return fail("--output needs a file name");
      scan.output = **output;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--csv") {
      csv = true;
    } else if (arg == "--saved") {
      scan.saved = true;
    } else if (isOption(arg)) {
      return fail("scan: unknown option " + arg);
    } else {
      scan.ranges.push_back(arg);
    }
  }
  if (json && csv) return fail("scan: --json and --csv exclude each other");
  scan.format = json ? Format::json : csv ? Format::csv : Format::table;
  if (scan.ranges.empty() && !scan.saved) return fail("scan: name at least one range");
  return scan;
}

Result<std::chrono::milliseconds> verifyLimit(const std::string& text) {
  double minutes = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() ||
      !std::isfinite(minutes) || minutes <= 0 || minutes > kMaxVerifyMinutes) {
    return fail("--verify takes minutes above 0 and up to 1440, not \"" + text + "\"");
  }
  return std::chrono::milliseconds(std::llround(minutes * 60'000));
}

Result<Command> parseUpgrade(Reader& in) {
  UpgradeCommand up;
  while (!in.done()) {
    const std::string& arg = in.next();
    if (auto firmware = in.value(arg, "--firmware")) {
      if (!*firmware) return std::unexpected(firmware->error());
      up.firmware = **firmware;
    } else if (auto n = in.count(arg, "--parallel", kMaxParallel)) {
      if (!*n) return std::unexpected(n->error());
      up.parallel = **n;
    } else if (auto from = in.value(arg, "--from")) {
      if (!*from) return std::unexpected(from->error());
      up.fromRows = **from;
    } else if (auto log = in.value(arg, "--log")) {
      if (!*log) return std::unexpected(log->error());
      up.log = **log;
    } else if (auto n = in.count(arg, "--pilot", kMaxCount)) {
      if (!*n) return std::unexpected(n->error());
      up.pilot = **n;
    } else if (auto n = in.count(arg, "--max-failures", kMaxCount)) {
      if (!*n) return std::unexpected(n->error());
      up.maxFailures = **n;
    } else if (auto journal = in.value(arg, "--journal")) {
      if (!*journal) return std::unexpected(journal->error());
      if (journal->value().empty()) return fail("--journal needs a file name");
      up.journal = **journal;
    } else if (auto rescan = in.value(arg, "--rescan")) {
      if (!*rescan) return std::unexpected(rescan->error());
      up.rescan.push_back(**rescan);
    } else if (arg == "--plan") {
      up.plan = true;
    } else if (arg == "--json") {
      up.json = true;
    } else if (arg == "--whole-file") {
      up.wholeFile = true;
    } else if (arg == "--verify") {
      up.verify = kDefaultVerifyLimit;
    } else if (arg.starts_with("--verify=")) {
      auto limit = verifyLimit(arg.substr(9));
      if (!limit) return std::unexpected(limit.error());
      up.verify = *limit;
    } else if (arg == "--clear-config") {
      up.clearConfig = true;
    } else if (arg == "--ip-suffix") {
      up.ipSuffix = true;
    } else if (isOption(arg)) {
      return fail("upgrade: unknown option " + arg);
    } else {
      up.targets.push_back(arg);
    }
  }
  if (up.firmware.empty()) return fail("upgrade: --firmware FILE is required");
  if (up.targets.empty() && !up.fromRows)
    return fail("upgrade: name at least one target, or rows with --from");
  // The miner's configuration is what carries the worker names; a cleared
  // one has none to append the address to.
  if (up.ipSuffix && up.clearConfig)
    return fail("upgrade: --ip-suffix needs the configuration kept (drop --clear-config)");
  if (up.pilot > 0 && !up.verify) up.verify = kDefaultVerifyLimit;
  if (!up.rescan.empty() && !up.verify)
    return fail("upgrade: --rescan needs verification (--verify or --pilot)");
  return up;
}

}  // namespace

Result<Command> parseArguments(std::span<const std::string> args) {
  Reader in(args);
  if (in.done()) return fail("name a command: scan or upgrade");
  const std::string& command = in.next();
  if (command == "help" || command == "--help" || command == "-h") return HelpCommand{};
  if (command == "--version" || command == "version") return VersionCommand{};
  if (command == "scan") return parseScan(in);
  if (command == "upgrade") return parseUpgrade(in);
  return fail("unknown command \"" + command + "\"");
}

Status checkFirmwareFile(const std::string& path) {
  const std::filesystem::path file = platform::pathFromUtf8(path);
  const std::string name = platform::utf8FromPath(file.filename());
  if (!firmware::hasFirmwareName(name))
    return fail("firmware file " + path + ": its name must contain .qzv or .auth");
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return fail("firmware file " + path + ": " + platform::errorText(ec));
  if (!std::filesystem::is_regular_file(status))
    return fail("firmware file " + path + ": not a regular file");
  auto opened = platform::openStdioFile(path, "rb");
  if (!opened) return fail("firmware file " + path + ": " + opened.error().message);
  std::fclose(*opened);
  return {};
}

}  // namespace cli
