#pragma once
// Finding the browser and the command line it is started with. Pure
// functions of the environment and the file system, so they are tested
// without starting anything.

#include <chrono>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace host {

// Where the browser is searched for after NORVYN_BROWSER and the install
// places: on Linux the usual paths of Chromium, Chrome and Edge; on Windows
// the paths the registry's App Paths give for chrome.exe and msedge.exe,
// the user's own before the machine's (a per-user install elsewhere, or an
// install on another drive), each in the 64-bit view, then in the 32-bit one.
// No Linux path is probed on Windows.
std::vector<std::string> systemBrowserPaths();

struct WindowSettings {
  // The document the window opens on; empty means an empty HTML document.
  std::string initialAddress;
  // The browser's profile folder; empty means a fresh temporary folder that
  // close() deletes. A folder given here is left in place.
  std::string profileFolder;
  int width = 1250;
  int height = 600;
  // Flags after the host's own; the DevTools origin flag is the host's.
  std::vector<std::string> extraFlags;
  // How long start() waits for the DevTools endpoint line, and for each of
  // the browser's replies while it sets up the window.
  std::chrono::milliseconds startWait = std::chrono::seconds(30);
  // The last places browserCandidates() looks.
  std::vector<std::string> systemBrowsers = systemBrowserPaths();
};

// The origin the host connects to the DevTools endpoint with; the browser
// is told to accept exactly this one.
inline constexpr const char* kHostOrigin = "http://127.0.0.1";

// The document shown when WindowSettings::initialAddress is empty.
inline constexpr const char* kEmptyDocument = "data:text/html,<html></html>";

// The browsers to try, in order, each once (paths compared as the system
// compares them: see platform/path_identity.hpp):
//  1. NORVYN_BROWSER, unless a status query reports it absent; double
//     quotes around it (Explorer's "Copy as path") are taken off;
//  2. LocalAppData, ProgramFiles and ProgramFiles(x86) (an unset variable
//     counts as empty) followed by the Chrome, Chromium and Edge tails, in
//     a fixed order (Edge under ProgramFiles(x86), then under ProgramFiles),
//     taking each path that a status query does not report absent (one it
//     cannot examine is taken too);
//  3. `systemPaths` in order, by the same rule.
std::vector<std::string> browserCandidates(
    const std::vector<std::string>& systemPaths = systemBrowserPaths());

// What to tell the operator when NORVYN_BROWSER names a file that does not
// exist ("NORVYN_BROWSER names a file that does not exist: PATH"); nothing
// when it is unset or names something there.
std::optional<std::string> missingOwnBrowser();

// The endpoint a browser's DevToolsActivePort file names: its text is the
// port on the first line and the browser target's path on the second
// ("9222\n/devtools/browser/<uuid>"). Nothing for a file only partly
// written yet, or of any other form.
std::optional<std::string> endpointFromActivePort(std::string_view text);

// The browser's arguments (without the program itself): the fixed flags,
// the app window on the initial address, the profile folder, the window
// size, the DevTools origin the host connects with (and no other), the
// caller's extra flags and a debugging port the browser picks itself; then
// --no-sandbox when running as root, which Chromium refuses to do without
// it.
std::vector<std::string> browserCommandLine(const WindowSettings& settings,
                                            const std::string& profileDir);

}  // namespace host
