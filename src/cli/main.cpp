// norvyn-cli: the scan and the batch upgrade from the command line, for
// scripts and for farms too large to upgrade one miner at a time.
//
// Exit status: 0 when the command did all it was asked (every miner
// succeeded, or with --plan: every miner would get its image), 1 when some
// miner did not, the run was stopped or a file it names cannot be written,
// 2 when the command line is wrong; nothing is sent to any miner then.
//
// An upgrade is stopped by SIGINT, SIGTERM or SIGHUP (Ctrl-C or Ctrl-Break
// on Windows): no further upload starts, the ones under way finish and are
// recorded, and the program exits 1. A second such request ends it at once,
// after writing to the journal which uploads it cut; on Windows so does the
// first close of the console, log-off or shut-down, after which the system
// ends the process within seconds anyway.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/console_writer.hpp"
#include "cli/journal.hpp"
#include "cli/output.hpp"
#include "cli/output_file.hpp"
#include "cli/parallel_upgrade.hpp"
#include "cli/plan.hpp"
#include "cli/run_control.hpp"
#include "cli/scan.hpp"
#include "cli/targets.hpp"
#include "diagnostics/diagnostics.hpp"
#include "miner/image_cache.hpp"
#include "norvyn_version.hpp"
#include "platform/arguments.hpp"
#include "platform/terminal.hpp"
#include "platform/termination.hpp"
#include "platform/utf8_path.hpp"
#include "scan/saved_ranges.hpp"
#include "text/unicode_text.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A stream whose reader went away (`| tee` ended with the same Ctrl-C)
// costs one line, on the other stream and in the log, never the run.
void noteClosedStream(std::FILE* out) {
  static std::atomic<bool> said{false};
  if (!std::ferror(out) || said.exchange(true)) return;
  const std::string line = std::string("norvyn-cli: standard ") +
                           (out == stdout ? "output" : "error") +
                           " can no longer be written; the run goes on\n";
  platform::writeText(out == stdout ? stderr : stdout, line);
  diagnostics::log(line);
}

void writeNow(std::FILE* out, const std::string& text) {
  platform::writeText(out, text);
  noteClosedStream(out);
}

// The one writer of both streams, never destroyed: a request to end may
// write through it until the process is gone.
cli::ConsoleWriter& console() {
  static auto* writer = new cli::ConsoleWriter(writeNow);
  return *writer;
}

// Never waits for the terminal once console() is started: the scan's and
// the rollout's locks may be held meanwhile. The log has the line at once.
void write(std::FILE* out, const std::string& text) {
  diagnostics::log(text);
  console().post(out, text);
}

int usageError(const std::string& message) {
  write(stderr, "norvyn-cli: " + message + "\n" + std::string(cli::kUsage));
  return kUsage;
}

// A file the command line names that cannot be written: the command line
// was right, the file's state (held open by Excel, its folder missing) is
// not.
int fileError(const std::string& option, const std::string& file, const std::string& why) {
  write(stderr, "norvyn-cli: " + option + " " + file + ": " + why + "\n");
  return kFailed;
}

// What the operator asked to be kept, from here on; false (and the reason
// said) when the file cannot be written at all, before anything is done. A
// log that fails later costs one line and the command goes on.
bool startLog(const std::optional<std::string>& file) {
  if (!file) return true;
  if (auto usable = cli::checkAppendable(*file); !usable) {
    fileError("--log", *file, usable.error().message);
    return false;
  }
  (void)diagnostics::startLog(platform::pathFromUtf8(*file));
  return true;
}

int scan(const cli::ScanCommand& command) {
  if (!startLog(command.log)) return kFailed;
  std::vector<std::string> ranges;
  if (command.saved) {
    ranges = scan::savedRanges();
    if (ranges.empty() && command.ranges.empty())
      return usageError("scan --saved: there is no saved range list, and no range is named");
  }
  ranges.insert(ranges.end(), command.ranges.begin(), command.ranges.end());
  auto addresses = cli::expandTargets(ranges);
  if (!addresses) return usageError(addresses.error().message);
  // Opened before the scan, so that a file that cannot be written costs no
  // scan; written in binary, so its lines end as the form makes them.
  std::optional<cli::OutputFile> file;
  if (command.output) {
    auto created = cli::OutputFile::create(*command.output);
    if (!created) return fileError("--output", *command.output, created.error().message);
    file = std::move(*created);
  }
  console().start();
  cli::Progress progress([](std::string text) { console().post(stderr, std::move(text)); },
                         platform::isTerminal(stderr), addresses->size());
  const cli::ScanReport report = cli::scanAddresses(
      *addresses, {.probes = command.probes, .connections = command.connections},
      [&](std::size_t done, std::size_t found) { progress.update(done, found); });
  const scan::MinerRows rows = report.rows();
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
  if (auto written = file->writeAndClose(cli::fileText(command.format, std::move(text)));
      !written)
    return fileError("--output", *command.output, "writing failed: " + written.error().message);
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

int plan(const cli::UpgradeCommand& command, const std::vector<std::string>& addresses,
         miner::ImageCache& images) {
  const auto planned = cli::planUpgrade(addresses, images, cli::kDefaultProbes);
  write(stdout, command.json ? cli::planJson(planned) : cli::planTable(planned));
  const bool all = std::all_of(planned.begin(), planned.end(),
                               [](const cli::PlannedMiner& p) { return p.fits; });
  return all ? 0 : kFailed;
}

// Says so when the firmware file is no longer what the run began with: the
// miners got the bytes fingerprinted at the start, or nothing.
void noteChangedFirmware(miner::ImageCache& images) {
  const auto unchanged = images.unchangedOnDisk();
  if (!images.changed() && unchanged && *unchanged) return;
  write(stderr, "norvyn-cli: firmware file " + images.path() +
                    (unchanged ? " changed on disk during the run"
                               : " can no longer be read (" + unchanged.error().message + ")") +
                    ": every upload sent the file as it was at the start (SHA-256 " +
                    images.fingerprint().sha256 +
                    "); miners whose image was still to be read got nothing\n");
}

// The run that requests to end speak to, and its journal: they live as
// long as the process, since a request may come at any moment.
cli::RunControl runControl;
std::unique_ptr<cli::Journal> runJournal;
std::atomic<bool> journalOpen{false};
std::atomic<bool> resultsAsJson{false};

void writeResult(const cli::MinerResult& result) {
  write(stdout, resultsAsJson ? cli::resultJson(result) : cli::resultLine(result));
}

void onEndRequest(platform::EndRequest request) {
  const bool atOnce = request == platform::EndRequest::atOnce;
  // The console's close, log-off and shut-down: Windows ends the process
  // about 5 s later, too soon for an upload to finish, so they cut at once.
  const std::string cause =
      atOnce ? "the console's close or the session's end" : "a second interrupt";
  if (runControl.interrupt(atOnce ? "the console closed or the session ended" : "interrupted",
                           atOnce) == cli::RunControl::Interrupt::stop) {
    write(stderr,
          "norvyn-cli: interrupted: no further upload starts; the ones under way finish "
          "(interrupt again to end at once)\n");
    return;
  }
  // The journal first, and closed: no worker's line can follow a cut one.
  const std::size_t cut =
      journalOpen ? runJournal->cutAndClose(runControl) : runControl.uploadsUnderWay().size();
  for (const auto& course : runControl.coursesUnderWay()) {
    writeResult({course.ip, course.model, cli::Outcome::cut,
                 "ended at once by " + cause +
                     (course.uploading  ? " during its upload"
                      : course.uploaded ? " while its return was awaited"
                                        : " before its upload"),
                 course.identity});
  }
  write(stderr, "norvyn-cli: ended at once; " + std::to_string(cut) + " uploads cut" +
                    (atOnce ? " (" + cause + ")" : "") + "\n");
  console().flush();
  platform::restoreConsoleMode();
  std::_Exit(kFailed);
}

int upgrade(const cli::UpgradeCommand& command) {
  if (!startLog(command.log)) return kFailed;
  if (auto usable = cli::checkFirmwareFile(command.firmware); !usable)
    return usageError(usable.error().message);
  auto addresses = upgradeTargets(command);
  if (!addresses) return usageError(addresses.error().message);
  std::vector<std::string> rescan;
  if (!command.rescan.empty()) {
    auto expanded = cli::expandTargets(command.rescan);
    if (!expanded) return usageError(expanded.error().message);
    rescan = std::move(*expanded);
  }
  // The bytes every miner gets are those of the file as it is now.
  auto images = miner::ImageCache::open(command.firmware, {.wholeContainer = command.wholeFile});
  if (!images)
    return usageError("firmware file " + command.firmware + ": " + images.error().message);
  if (command.plan) return plan(command, *addresses, **images);

  if (command.journal) {
    auto opened = cli::Journal::open(*command.journal);
    if (!opened) return usageError(opened.error().message);
    const miner::FileFingerprint& file = (*images)->fingerprint();
    if (auto same = (*opened)->checkFirmware(file.sha256); !same)
      return usageError(same.error().message);
    if (auto begun = (*opened)->begin(command.firmware, file.sha256, file.size); !begun)
      return usageError(begun.error().message);
    runJournal = std::move(*opened);
    journalOpen = true;
  }
  resultsAsJson = command.json;
  // Before any thread starts: on POSIX the requests are then heard by the
  // one thread that listens for them.
  platform::onTerminationRequest(onEndRequest);
  console().start();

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
    plan.verify = cli::VerifyOptions{*command.verify, interval, rescan};
  }
  plan.pilot = command.pilot;
  plan.maxFailures = command.maxFailures;
  plan.journal = runJournal.get();
  plan.earlier = runJournal ? &runJournal->earlier() : nullptr;
  plan.control = &runControl;
  plan.images = images->get();
  const auto results = cli::upgradeMiners(*addresses, plan, writeResult);
  // Standard output carries nothing but the miners' objects in JSON.
  write(command.json ? stderr : stdout, cli::summaryLine(results, plan.verify.has_value()));
  noteChangedFirmware(**images);
  if (runControl.stopping()) write(stderr, "norvyn-cli: stopped: " + runControl.reason() + "\n");
  const bool all = std::all_of(results.begin(), results.end(),
                               [](const cli::MinerResult& r) { return cli::succeeded(r.outcome); });
  return all && !runControl.stopping() ? 0 : kFailed;
}

int run(const cli::Command& command) {
  if (std::holds_alternative<cli::HelpCommand>(command)) {
    write(stdout, std::string(cli::kUsage));
    return 0;
  }
  if (std::holds_alternative<cli::VersionCommand>(command)) {
    write(stdout, "norvyn-cli " NORVYN_VERSION " (build " NORVYN_BUILD_STAMP ")\n");
    return 0;
  }
  if (const auto* s = std::get_if<cli::ScanCommand>(&command)) return scan(*s);
  return upgrade(std::get<cli::UpgradeCommand>(command));
}

}  // namespace

int main(int argc, char** argv) {
  platform::useBinaryStandardStreams();
  platform::ignoreBrokenPipes();
  const std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  auto command = cli::parseArguments(args);
  // For the whole run, its last lines included: a selection in the console
  // would hold the writer up.
  platform::QuickEditOff quickEditOff;
  const int status = command ? run(*command) : usageError(command.error().message);
  // Everything written before the process ends.
  console().finish();
  return status;
}
