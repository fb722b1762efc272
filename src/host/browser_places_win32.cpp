#include "host/browser.hpp"

#include "platform/app_paths.hpp"

namespace host {

std::vector<std::string> systemBrowserPaths() {
  std::vector<std::string> paths;
  // A 32-bit installer records its program in the 32-bit view alone.
  for (auto scope : {platform::AppPathScope::user, platform::AppPathScope::machine}) {
    for (auto view : {platform::RegistryView::native, platform::RegistryView::wow32}) {
      for (const char* program : {"chrome.exe", "msedge.exe"}) {
        if (auto path = platform::registeredAppPath(scope, program, view)) paths.push_back(*path);
      }
    }
  }
  return paths;
}

}  // namespace host
