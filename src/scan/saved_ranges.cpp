#include "scan/saved_ranges.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "diagnostics/diagnostics.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "platform/replace_file.hpp"
#include "platform/utf8_path.hpp"
#include "text/ipv4.hpp"

namespace scan {
namespace {

// The text before an address's last part.
std::string_view firstThreeParts(std::string_view address) {
  return address.substr(0, address.rfind('.'));
}

// An outside text inside a diagnostic line: quoted, with line ends and
// other control bytes escaped, so that it stays one line.
std::string oneLine(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
}

std::string fileText(const std::filesystem::path& file) { return platform::utf8FromPath(file); }

}  // namespace

bool isRangeEntry(std::string_view entry) {
  const std::size_t tilde = entry.find('~');
  if (tilde == std::string_view::npos) return false;
  const std::string_view start = entry.substr(0, tilde), end = entry.substr(tilde + 1);
  const auto first = text::Ipv4::parse(start), last = text::Ipv4::parse(end);
  return first && last && last->lastPart() >= first->lastPart() &&
         firstThreeParts(start) == firstThreeParts(end);
}

std::string savedRangesText(const std::vector<std::string>& entries) {
  return nlohmann::json(entries).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

SavedRanges parseSavedRanges(std::string_view text) {
  SavedRanges saved;
  nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    saved.problems.push_back("not a JSON list of range entries: starting with no saved ranges");
    return saved;
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = "entry " + std::to_string(i + 1) + " dropped: ";
    if (!list[i].is_string()) {
      saved.problems.push_back(at + "not a text");
      continue;
    }
    const std::string& entry = list[i].get_ref<const std::string&>();
    if (!isRangeEntry(entry)) {
      saved.problems.push_back(at + oneLine(entry) + " is not a range the page accepts");
    } else if (!seen.insert(entry).second) {
      saved.problems.push_back(at + oneLine(entry) + " is listed before");
    } else {
      saved.entries.push_back(entry);
    }
  }
  return saved;
}

SavedRanges readSavedRanges(const std::filesystem::path& file) {
  const std::string name = fileText(file);
  if (platform::pathState(name) == platform::PathState::absent) return {};
  auto unreadable = [&](const std::string& why) {
    return SavedRanges{{}, {"saved ranges " + name + ": " + why}};
  };
  auto opened = platform::File::openForReading(name);
  if (!opened) return unreadable(opened.error().message + ": starting with no saved ranges");
  std::string text;
  char buffer[16384];
  for (;;) {
    auto n = opened->read(buffer, sizeof buffer);
    if (!n) return unreadable(n.error().message + ": starting with no saved ranges");
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  SavedRanges saved = parseSavedRanges(text);
  for (std::string& problem : saved.problems) problem = "saved ranges " + name + ": " + problem;
  return saved;
}

Status saveRanges(const std::filesystem::path& file, const std::vector<std::string>& entries) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("mkdir " + fileText(file.parent_path()) + ": " + ec.message());
  return platform::replaceFile(file, savedRangesText(entries));
}

Result<std::filesystem::path> savedRangesFile() {
  auto folder = platform::localStateDir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / "ranges.json";
}

void rememberRanges(const std::vector<std::string>& entries) {
  auto file = savedRangesFile();
  if (!file) {
    diagnostics::datedErrorLine("the ranges are not saved: " + file.error().message);
    return;
  }
  if (auto saved = saveRanges(*file, entries); !saved)
    diagnostics::datedErrorLine("the ranges are not saved: " + saved.error().message);
}

std::vector<std::string> savedRanges() {
  auto file = savedRangesFile();
  if (!file) {
    diagnostics::datedErrorLine("no saved ranges: " + file.error().message);
    return {};
  }
  SavedRanges saved = readSavedRanges(*file);
  for (const std::string& problem : saved.problems) diagnostics::datedErrorLine(problem);
  return std::move(saved.entries);
}

}  // namespace scan
