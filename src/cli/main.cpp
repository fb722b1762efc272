// norvyn-cli: the scan and the batch upgrade from the command line, for
// scripts and for farms too large to upgrade one miner at a time.
//
// Exit status: 0 when the command did all it was asked (every miner
// succeeded), 1 when some miner did not, 2 when the command line is wrong;
// nothing is sent to any miner then.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/saved_ranges.hpp"
#include "cli/arguments.hpp"
#include "cli/output.hpp"
#include "cli/parallel_upgrade.hpp"
#include "cli/scan.hpp"
#include "cli/targets.hpp"
#include "platform/arguments.hpp"
#include "platform/terminal.hpp"
#include "platform/utf8_path.hpp"
#include "text/unicode_text.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

void write(std::FILE* out, const std::string& text) { platform::writeText(out, text); }

int usageError(const std::string& message) {
  write(stderr, "norvyn-cli: " + message + "\n" + std::string(cli::kUsage));
  return kUsage;
}

int scan(const cli::ScanCommand& command) {
  std::vector<std::string> ranges;
  if (command.saved) {
    ranges = app::savedRanges();
    if (ranges.empty() && command.ranges.empty())
      return usageError("scan --saved: there is no saved range list, and no range is named");
  }
  ranges.insert(ranges.end(), command.ranges.begin(), command.ranges.end());
  auto addresses = cli::expandTargets(ranges);
  if (!addresses) return usageError(addresses.error().message);
  // Opened before the scan, so that a file that cannot be written costs no
  // scan; written in binary, so its lines end as the form makes them.
  std::ofstream file;
  if (command.output) {
    file.open(platform::pathFromUtf8(*command.output), std::ios::binary | std::ios::trunc);
    if (!file) return usageError("--output " + *command.output + ": cannot be written");
  }
  cli::Progress progress(stderr, platform::isTerminal(stderr), addresses->size());
  const cli::ScanReport report = cli::scanAddresses(
      *addresses, {.probes = command.probes, .connections = command.connections},
      [&](std::size_t done, std::size_t found) { progress.update(done, found); });
  const app::MinerRows rows = report.rows();
  progress.finish(rows.size());
  write(stderr, cli::statusSummary(report.outcomes));
  std::string text;
  switch (command.format) {
    case cli::Format::table:
      text = command.all ? cli::statusTable(*addresses, report.outcomes) : cli::rowsTable(rows);
      break;
    case cli::Format::json:
      text = command.all ? cli::statusJson(*addresses, report.outcomes) : cli::rowsJson(rows);
      break;
    case cli::Format::csv:
      text = command.all ? cli::statusCsv(*addresses, report.outcomes) : cli::rowsCsv(rows);
      break;
  }
  if (!command.output) {
    write(stdout, text);
    return 0;
  }
  file << text;
  file.close();
  if (!file) {
    write(stderr, "norvyn-cli: --output " + *command.output + ": writing failed\n");
    return kFailed;
  }
  return 0;
}

Result<std::vector<std::string>> upgradeTargets(const cli::UpgradeCommand& command) {
  std::vector<std::string> addresses;
  if (command.fromRows) {
    std::ifstream file(platform::pathFromUtf8(*command.fromRows), std::ios::binary);
    if (!file) return fail("--from " + *command.fromRows + ": cannot be read");
    std::stringstream text;
    text << file.rdbuf();
    auto rows = cli::addressesFromRows(text::utf8FromMarkedText(text.str()));
    if (!rows) return fail("--from " + *command.fromRows + ": " + rows.error().message);
    addresses = std::move(*rows);
  }
  auto named = cli::expandTargets(command.targets);
  if (!named) return std::unexpected(named.error());
  cli::appendUnique(addresses, *named);
  return addresses;
}

int upgrade(const cli::UpgradeCommand& command) {
  if (auto usable = cli::checkFirmwareFile(command.firmware); !usable)
    return usageError(usable.error().message);
  auto addresses = upgradeTargets(command);
  if (!addresses) return usageError(addresses.error().message);

  cli::UpgradePlan plan;
  plan.firmwarePath = command.firmware;
  plan.clearConfig = command.clearConfig;
  plan.ipSuffix = command.ipSuffix;
  plan.parallel = command.parallel;
  if (command.verify) {
    using namespace std::chrono_literals;
    // Twenty polls over the limit, but never more often than five a second
    // nor less often than every five seconds.
    const auto interval = std::clamp<std::chrono::milliseconds>(*command.verify / 20, 200ms, 5s);
    plan.verify = cli::VerifyOptions{*command.verify, interval};
  }
  const auto results = cli::upgradeMiners(
      *addresses, plan, [](const cli::MinerResult& r) { write(stdout, cli::resultLine(r)); });
  write(stdout, cli::summaryLine(results, plan.verify.has_value()));
  const bool all = std::all_of(results.begin(), results.end(),
                               [](const cli::MinerResult& r) { return cli::succeeded(r.outcome); });
  return all ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  platform::useBinaryStandardStreams();
  const std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  auto command = cli::parseArguments(args);
  if (!command) return usageError(command.error().message);
  if (std::holds_alternative<cli::HelpCommand>(*command)) {
    write(stdout, std::string(cli::kUsage));
    return 0;
  }
  if (const auto* s = std::get_if<cli::ScanCommand>(&*command)) return scan(*s);
  return upgrade(std::get<cli::UpgradeCommand>(*command));
}
