#pragma once
// The range list kept between runs: each Scan of the window saves the
// entries the page sent, in the operator's order, to "ranges.json" in the
// user's local state folder (platform::localStateDir()); the next start
// shows them again as the side panel's cards, and `norvyn-cli scan --saved`
// scans them. Deleting the file forgets the list.
//
// The file is a JSON array of entry texts, written whole and renamed into
// place (platform::replaceFile), so a crash never leaves half a list. What is
// read back is checked with the page's own rules, since the file is anyone's
// to edit: an entry the page would refuse is dropped, and an unreadable or
// corrupt file counts as no list; neither stops a start or a scan.
//
// Pure functions and file access only; thread-safe.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace scan {

// True when the page's Add button could have made `entry`: two dotted IPv4
// addresses (each part one to three decimal digits, at most 255, leading
// zeros allowed) joined by one "~", with the same first three parts as
// texts and the end's last part not below the start's.
bool isRangeEntry(std::string_view entry);

// What a saved list holds: the entries to use, in order, and one line for
// each thing left out (or one for a file that could not be used at all).
struct SavedRanges {
  std::vector<std::string> entries;
  std::vector<std::string> problems;
};

// The file's text for `entries`.
std::string savedRangesText(const std::vector<std::string>& entries);

// Reads a file's text: entries that are no range entry or repeat an earlier
// one are dropped; a text that is no JSON array gives no entries.
SavedRanges parseSavedRanges(std::string_view text);

// Reads `file`. A missing file is an empty list and no problem (nothing
// was saved yet); every line in `problems` names the file.
SavedRanges readSavedRanges(const std::filesystem::path& file);

// Makes `entries` the whole content of `file`, creating its folder when
// missing.
Status saveRanges(const std::filesystem::path& file, const std::vector<std::string>& entries);

// ranges.json in the user's local state folder.
Result<std::filesystem::path> savedRangesFile();

// The program's three uses, each writing its problems as diagnostic lines.
// At each Scan: saves `entries`; a failure costs one line, never the scan.
void rememberRanges(const std::vector<std::string>& entries);
// The saved list, checked: at start, the window's range cards
// (app::showSavedRanges); `norvyn-cli scan --saved`.
std::vector<std::string> savedRanges();

}  // namespace scan
