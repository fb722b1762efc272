// Start-up: open the browser window, bind the page's three functions, serve
// the embedded page on a loopback port, show it, and run until the window is
// gone. Then let a running page call finish, end the browser and leave.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/batch_upgrade.hpp"
#include "app/firmware_list.hpp"
#include "app/scan.hpp"
#include "host/window_host.hpp"
#include "pages/assets.hpp"
#include "pages/page_server.hpp"
#include "platform/termination.hpp"

namespace {

// The process-wide window handle: written once before any handler can run.
std::unique_ptr<host::WindowHost> ui;
// The same window for the thread that handles requests to end the process,
// which may run before `ui` is written.
std::atomic<host::WindowHost*> window{nullptr};

// One line on standard error with a date and time in front.
void logLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

}  // namespace

int main() {
  // Asked from outside to end: close the window, so that the usual way out
  // below ends the browser and removes its profile folder.
  platform::onTerminationRequest([] {
    if (host::WindowHost* w = window.load()) {
      std::fprintf(stderr, "asked to end: closing the window\n");
      w->endBrowser();
    } else {
      std::_Exit(1);
    }
  });
  pages::assets();

  host::WindowSettings settings;
  settings.width = 1250;
  settings.height = 600;
  // Only the host's own origin may open the DevTools connection.
  settings.extraFlags = {"--remote-allow-origins=http://127.0.0.1"};
  auto started = host::WindowHost::start(settings);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  ui = std::move(*started);
  window = ui.get();

  ui->bind(
      "upgrade_firmware_func",
      std::function<void(std::vector<std::string>, std::string, bool, bool)>(
          [](std::vector<std::string> ips, std::string firmwareName, bool checked, bool ip_suffix) {
            app::upgrade_firmware(*ui, ips, firmwareName, checked, ip_suffix);
          }));
  ui->bind("refresh_click_func", std::function<void(std::vector<std::string>)>(
                                     [](std::vector<std::string> ips) { app::refresh(*ui, ips); }));
  ui->bind("refresh_firmware_list_func",
           std::function<void()>([] { app::refresh_firmware_list(*ui); }));

  auto server = pages::PageServer::listen("127.0.0.1:0");
  if (!server) {
    logLine(server.error().message);
    ui->close();
    return 1;
  }
  (*server)->serveInBackground();
  ui->load("http://" + (*server)->localAddress());

  ui->waitGone();
  std::fprintf(stderr, "the browser window is gone: finishing the page calls under way\n");
  ui->waitHandlers();
  auto closed = ui->close();
  if (!closed) {
    std::fprintf(stderr, "%s\n", closed.error().message.c_str());
    return 1;
  }
  return 0;
}
