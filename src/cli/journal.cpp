#include "cli/journal.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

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

bool doneBy(const Json& entry) {
  const std::string event = entry.value("event", "");
  if (event == "uploaded") return true;
  if (event != "outcome") return false;
  const std::string word = entry.value("outcome", "");
  return word == "success" || word == "upgraded" || word == "already-upgraded";
}

std::string text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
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
    const std::string event = text(entry, "event");
    if (event == "run") continue;
    const std::string ip = text(entry, "ip"), mac = text(entry, "mac"), sn = text(entry, "sn");
    const bool done = doneBy(entry);
    if (!mac.empty()) {
      state.byIdentity_[{mac, sn}] = done;
    } else {
      state.byAddress_[ip] = done;
    }
    state.anyAtAddress_[ip] = done;
  }
  return state;
}

bool JournalState::done(const std::string& ip, const Identity& identity) const {
  if (identity.known()) {
    if (auto it = byIdentity_.find({identity.mac, identity.serial}); it != byIdentity_.end())
      return it->second;
    // Recorded without an identity, at this address.
    auto it = byAddress_.find(ip);
    return it != byAddress_.end() && it->second;
  }
  auto it = anyAtAddress_.find(ip);
  return it != anyAtAddress_.end() && it->second;
}

Result<Journal> Journal::open(const std::string& path) {
  // A journal that ends in a torn line gets a line end first, so that the
  // run line below starts a line of its own.
  std::string start;
  {
    std::ifstream file(platform::pathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (file && file.tellg() > 0) {
      file.seekg(-1, std::ios::end);
      if (file.get() != '\n') start = "\n";
    }
  }
  auto file = platform::DurableAppend::open(path);
  if (!file) return fail("journal " + std::string(file.error().message));
  Journal journal(std::move(*file));
  journal.write(start + dumped(Json{{"time", utcNow()}, {"event", "run"}}));
  if (journal.failed_) return fail("journal " + path + ": cannot be written");
  return journal;
}

void Journal::write(std::string line) {
  line += '\n';
  std::lock_guard lock(mutex_);
  if (auto written = file_.append(line); !written && !failed_) {
    failed_ = true;
    const std::string message = "norvyn-cli: journal: " + written.error().message + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
  }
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

void Journal::started(const std::string& ip, const Identity& identity) {
  write(dumped(minerEntry("started", ip, identity)));
}

void Journal::uploaded(const std::string& ip, const Identity& identity) {
  write(dumped(minerEntry("uploaded", ip, identity)));
}

void Journal::outcome(const std::string& ip, const Identity& identity, std::string_view word,
                      const std::string& reason, const std::string& foundAt) {
  Json entry = minerEntry("outcome", ip, identity);
  entry["outcome"] = word;
  entry["reason"] = reason;
  if (!foundAt.empty()) entry["at"] = foundAt;
  write(dumped(entry));
}

void Journal::cut(const std::string& ip, const Identity& identity) {
  write(dumped(minerEntry("cut", ip, identity)));
}

}  // namespace cli
