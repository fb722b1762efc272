#include "host/browser.hpp"

#include "platform/environment.hpp"
#include "platform/paths.hpp"

namespace host {

std::vector<std::string> systemBrowserPaths() {
  return {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome",
          "/usr/bin/google-chrome-stable", "/usr/bin/microsoft-edge"};
}

Result<std::string> findBrowser(const std::vector<std::string>& systemPaths) {
  if (auto own = platform::getEnv("NORVYN_BROWSER");
      own && !own->empty() && platform::pathState(*own) == platform::PathState::exists) {
    return *own;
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
  };
  std::vector<std::string> candidates;
  for (const auto& place : kInstallPlaces) {
    candidates.push_back(platform::getEnvOrEmpty(place.variable) + place.tail);
  }
  candidates.insert(candidates.end(), systemPaths.begin(), systemPaths.end());
  for (const auto& path : candidates) {
    if (platform::pathState(path) != platform::PathState::absent) return path;
  }
  return fail("exec: no command");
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
