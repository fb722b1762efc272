#include "host/browser.hpp"

#include "platform/app_paths.hpp"

namespace host {

std::vector<std::string> systemBrowserPaths() {
  std::vector<std::string> paths;
  for (auto scope : {platform::AppPathScope::user, platform::AppPathScope::machine}) {
    for (const char* program : {"chrome.exe", "msedge.exe"}) {
      if (auto path = platform::registeredAppPath(scope, program)) paths.push_back(*path);
    }
  }
  return paths;
}

}  // namespace host
