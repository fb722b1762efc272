#include "cli/journal.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/run_control.hpp"
#include "platform/process_id.hpp"
#include "platform/utf8_path.hpp"

namespace cli {
namespace {

using Json = nlohmann::json;

std::string utcNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return text;
}

// Miner texts may be any bytes; the journal stays valid JSON.
std::string dumped(const Json& entry) {
  return entry.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

// The course after `entry`, one of its events.
void advance(EarlierCourse& course, const Json& entry) {
  using Stage = EarlierCourse::Stage;
  const std::string event = text(entry, "event");
  if (event == "started") {
    course = {Stage::started, text(entry, "build")};
  } else if (event == "cut") {
    course.stage = Stage::started;
  } else if (event == "uploaded") {
    course.stage = Stage::accepted;
  } else if (event == "sent") {
    course.stage = Stage::sent;
  } else if (event == "outcome") {
    const std::optional<Outcome> outcome = outcomeNamed(text(entry, "outcome"));
    // "success" is an accepted upload whose return nobody waited for;
    // "already-upgraded" is only ever recorded for a return seen. A miner
    // not seen back may still come back with the firmware it took: it stays
    // to be checked, never to be flashed again; so does an upload whose
    // answer was lost ("failed" after "sent"). Back with its old build
    // ("unchanged"), refused, or ended in a word this program does not
    // know, it is taken up again.
    if (outcome == Outcome::upgraded || outcome == Outcome::alreadyUpgraded)
      course.stage = Stage::verified;
    else if (outcome == Outcome::success)
      course.stage = Stage::accepted;
    else if (outcome != Outcome::notBack &&
             !(outcome == Outcome::failed && course.stage == Stage::sent))
      course.stage = Stage::none;
  }
}

}  // namespace

Result<JournalState> JournalState::read(const std::string& path) {
  std::ifstream file(platform::pathFromUtf8(path), std::ios::binary);
  if (!file) return JournalState{};
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) return fail("journal " + path + ": cannot be read");
  auto state = parse(content.str());
  if (!state) return fail("journal " + path + ": " + state.error().message);
  return state;
}

Result<JournalState> JournalState::parse(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    lines.push_back(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
  }
  std::vector<std::optional<Json>> entries;
  for (std::string_view line : lines) {
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object() || !entry.contains("event"))
      entries.emplace_back();
    else
      entries.emplace_back(std::move(entry));
  }
  JournalState state;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) {
      const bool last = i + 1 == entries.size();
      const bool beforeRun = !last && entries[i + 1] && text(*entries[i + 1], "event") == "run";
      if (last || beforeRun || lines[i].empty()) continue;
      return fail("line " + std::to_string(i + 1) + " is not a journal entry");
    }
    const Json& entry = *entries[i];
    if (text(entry, "event") == "run") {
      const auto pid = entry.find("pid");
      state.runs_.push_back(
          {text(entry, "time"),
           pid != entry.end() && pid->is_number_unsigned() ? pid->get<std::uint64_t>() : 0,
           text(entry, "firmware"), text(entry, "sha256")});
      continue;
    }
    const std::string ip = text(entry, "ip");
    const Identity identity = Identity::of(text(entry, "mac"), text(entry, "sn"));
    advance(identity.known() ? state.byIdentity_[identity] : state.byAddress_[ip], entry);
    advance(state.anyAtAddress_[ip], entry);
  }
  return state;
}

EarlierCourse JournalState::find(const std::string& ip, const Identity& identity) const {
  if (identity.known()) {
    if (auto it = byIdentity_.find(identity); it != byIdentity_.end()) return it->second;
    // Recorded without an identity, at this address.
    auto it = byAddress_.find(ip);
    return it != byAddress_.end() ? it->second : EarlierCourse{};
  }
  auto it = anyAtAddress_.find(ip);
  return it != anyAtAddress_.end() ? it->second : EarlierCourse{};
}

Result<std::unique_ptr<Journal>> Journal::open(const std::string& path) {
  auto file = platform::DurableAppend::open(path);
  if (!file) return fail("journal " + file.error().message);
  // A device or a pipe would be read without end, or never hold a line.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::pathFromUtf8(path), ec))
    return fail("journal " + path + ": not a regular file");
  auto locked = file->tryLock();
  if (!locked) return fail("journal " + locked.error().message);
  if (!*locked) {
    std::string holder = "another run";
    if (auto state = JournalState::read(path); state && !state->runs().empty()) {
      const RunLine& run = state->runs().back();
      holder += " (process " + std::to_string(run.pid) + ", begun " + run.time + ")";
    }
    return fail("journal " + path + " is in use by " + holder);
  }
  // Read once locked: no other run adds to it from here on.
  auto earlier = JournalState::read(path);
  if (!earlier) return std::unexpected(earlier.error());
  // A journal that ends in a torn line gets a line end first, so that the
  // run line starts a line of its own.
  std::string start;
  {
    std::ifstream existing(platform::pathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (existing && existing.tellg() > 0) {
      existing.seekg(-1, std::ios::end);
      if (existing.get() != '\n') start = "\n";
    }
  }
  std::unique_ptr<Journal> journal(new Journal(path, std::move(*file), std::move(*earlier)));
  journal->lineStart_ = start;
  return journal;
}

Status Journal::checkFirmware(const std::string& sha256) const {
  for (const RunLine& run : earlier_.runs()) {
    if (run.sha256.empty()) {
      return fail("journal " + path_ +
                  " does not say which firmware its miners got (an older norvyn-cli wrote "
                  "it): start a new journal");
    }
    if (run.sha256 != sha256) {
      return fail("journal " + path_ + " belongs to another firmware file (" + run.firmware +
                  ", SHA-256 " + run.sha256 + "), not to this one (SHA-256 " + sha256 +
                  "): a rollout of other firmware, or of a changed file, needs a journal of its "
                  "own");
    }
  }
  return {};
}

Status Journal::begin(const std::string& firmware, const std::string& sha256, std::uint64_t size) {
  auto written = write(dumped(Json{{"time", utcNow()},
                                   {"event", "run"},
                                   {"pid", platform::processId()},
                                   {"firmware", firmware},
                                   {"sha256", sha256},
                                   {"size", size}}));
  if (!written) return fail("journal " + path_ + ": cannot be written: " + written.error().message);
  return {};
}

Status Journal::write(std::string line) {
  std::lock_guard lock(mutex_);
  return writeLocked(std::move(line));
}

Status Journal::writeLocked(std::string line) {
  if (closed_) return fail("the journal is closed: the program is ending");
  line = lineStart_ + line + '\n';
  auto written = file_.append(line);
  if (written) {
    lineStart_.clear();
  } else {

    // Whatever part reached the file, the next line starts a line of its own.
    lineStart_ = "\n";
  }
  return written;
}

namespace {
Json minerEntry(const char* event, const std::string& ip, const Identity& identity) {
  return Json{{"time", utcNow()},
              {"event", event},
              {"ip", ip},
              {"mac", identity.mac},
              {"sn", identity.serial}};
}
}  // namespace

Status Journal::started(const std::string& ip, const Identity& identity, const std::string& build) {
  Json entry = minerEntry("started", ip, identity);
  entry["build"] = build;
  return write(dumped(entry));
}

Status Journal::uploaded(const std::string& ip, const Identity& identity, RunControl& control) {
  std::lock_guard lock(mutex_);
  if (closed_) return fail("the journal is closed: the program is ending");
  auto written = writeLocked(dumped(minerEntry("uploaded", ip, identity)));
  control.endUpload(ip, true);
  return written;
}

Status Journal::sent(const std::string& ip, const Identity& identity) {
  return write(dumped(minerEntry("sent", ip, identity)));
}

Status Journal::outcome(const std::string& ip, const Identity& identity, Outcome outcome,
                        const std::string& reason, const std::string& foundAt) {
  Json entry = minerEntry("outcome", ip, identity);
  entry["outcome"] = outcomeWord(outcome);
  entry["reason"] = reason;
  if (!foundAt.empty()) entry["at"] = foundAt;
  return write(dumped(entry));
}

std::size_t Journal::cutAndClose(RunControl& control) {
  std::lock_guard lock(mutex_);
  if (closed_) return 0;
  const auto cut = control.uploadsUnderWay();
  for (const auto& upload : cut)
    (void)writeLocked(dumped(minerEntry("cut", upload.ip, upload.identity)));
  closed_ = true;
  return cut.size();
}

}  // namespace cli
