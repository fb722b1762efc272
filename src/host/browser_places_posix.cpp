/*
 * Lists fixed browser paths without checking that they exist.
 */
#include "host/browser.hpp"

namespace host {

std::vector<std::string> systemBrowserPaths() {
  // Order matters: launch() tries earlier entries first.
  return {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome",
          "/usr/bin/google-chrome-stable", "/usr/bin/microsoft-edge"};
}

}  // namespace host
