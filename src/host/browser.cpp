#include "host/browser.hpp"

#include <algorithm>

#include "platform/environment.hpp"
#include "platform/path_identity.hpp"
#include "platform/paths.hpp"

namespace host {

namespace {

// A path pasted with the double quotes Explorer's "Copy as path" puts
// around it, and perhaps a blank from the paste.
std::string withoutQuotes(std::string path) {
  const auto first = path.find_first_not_of(" \t");
  const auto last = path.find_last_not_of(" \t");
  if (first == std::string::npos) return {};
  path = path.substr(first, last - first + 1);
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);
  return path;
}

// NORVYN_BROWSER's path, quotes off; empty when it is not set.
std::string ownBrowser() {
  auto own = platform::getEnv("NORVYN_BROWSER");
  return own ? withoutQuotes(*own) : std::string();
}

}  // namespace

std::optional<std::string> missingOwnBrowser() {
  const std::string path = ownBrowser();
  if (path.empty() || platform::pathState(path) != platform::PathState::absent) return std::nullopt;
  return "NORVYN_BROWSER names a file that does not exist: " + path;
}

std::vector<std::string> browserCandidates(const std::vector<std::string>& systemPaths) {
  std::vector<std::string> found;
  // One browser reached under several names (the registry's
  // "C:\PROGRA~2\...", the environment's "C:\Program Files (x86)/...") is
  // tried once, under the first.
  std::vector<std::string> seen;
  const auto take = [&](const std::string& path) {
    std::string identity = platform::pathIdentity(path);
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) return;
    seen.push_back(std::move(identity));
    found.push_back(path);
  };
  if (const std::string own = ownBrowser(); !own.empty()) {
    if (platform::pathState(own) != platform::PathState::absent) take(own);
  }
  static constexpr struct {
    const char* variable;
    const char* tail;
  } kInstallPlaces[] = {
      {"LocalAppData", "/Google/Chrome/Application/chrome.exe"},
      {"ProgramFiles", "/Google/Chrome/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Google/Chrome/Application/chrome.exe"},
      {"LocalAppData", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Microsoft/Edge/Application/msedge.exe"},
      // Edge's newer installs, and those on ARM64, go here.
      {"ProgramFiles", "/Microsoft/Edge/Application/msedge.exe"},
  };
  std::vector<std::string> places;
  for (const auto& place : kInstallPlaces) {
    places.push_back(platform::getEnvOrEmpty(place.variable) + place.tail);
  }
  places.insert(places.end(), systemPaths.begin(), systemPaths.end());
  for (const auto& path : places) {
    if (platform::pathState(path) != platform::PathState::absent) take(path);
  }
  return found;
}

std::optional<std::string> endpointFromActivePort(std::string_view text) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view port = text.substr(0, end);
  if (port.ends_with('\r')) port.remove_suffix(1);
  std::string_view path = text.substr(end + 1);
  if (path.ends_with('\n')) path.remove_suffix(1);
  if (path.ends_with('\r')) path.remove_suffix(1);
  unsigned number = 0;
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number == 0 || number > 65535) return std::nullopt;
  // The browser's id is a UUID; a shorter one is a file caught mid-write.
  constexpr std::string_view kPrefix = "/devtools/browser/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view id = path.substr(kPrefix.size());
  if (id.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return std::nullopt;
  }
  return "ws://127.0.0.1:" + std::to_string(number) + std::string(path);
}

std::vector<std::string> browserCommandLine(const WindowSettings& settings,
                                            const std::string& profileDir) {
  std::vector<std::string> args = {
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-infobars",
      "--disable-extensions",
      "--disable-features=site-per-process",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--disable-translate",
      "--disable-windows10-custom-titlebar",
      "--metrics-recording-only",
      "--no-first-run",
      "--no-default-browser-check",
      "--safebrowsing-disable-auto-update",
      "--enable-automation",
      "--password-store=basic",
      "--use-mock-keychain",
  };
  args.push_back("--app=" +
                 (settings.initialAddress.empty() ? kEmptyDocument : settings.initialAddress));
  args.push_back("--user-data-dir=" + profileDir);
  args.push_back("--window-size=" + std::to_string(settings.width) + "," +
                 std::to_string(settings.height));
  args.push_back(std::string("--remote-allow-origins=") + kHostOrigin);
  args.insert(args.end(), settings.extraFlags.begin(), settings.extraFlags.end());
  args.push_back("--remote-debugging-port=0");
  if (platform::runningAsAdministrator()) args.push_back("--no-sandbox");
  return args;
}

}  // namespace host
