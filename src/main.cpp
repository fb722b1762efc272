// Start-up: open the browser window, bind the page's three functions, serve
// the embedded page on a loopback port, show it, and run until the window is
// gone. Then remove the browser's profile folder, let a running page call
// finish and leave.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_upgrade.hpp"
#include "app/firmware_list.hpp"
#include "app/page_view.hpp"
#include "app/range_cards.hpp"
#include "app/refresh.hpp"
#include "diagnostics/diagnostics.hpp"
#include "host/end_requests.hpp"
#include "host/failure_notice.hpp"
#include "host/one_instance.hpp"
#include "host/window_host.hpp"
#include "pages/assets.hpp"
#include "pages/page_server.hpp"
#include "platform/environment.hpp"
#include "platform/message_box.hpp"
#include "platform/paths.hpp"
#include "platform/termination.hpp"
#include "scan/saved_ranges.hpp"

namespace {

// The page's upgrade view and the process-wide window handle it lives in:
// written once before any handler can run. The window goes first at exit,
// after the handlers that use the view have returned.
std::unique_ptr<app::PageView> view;
std::unique_ptr<host::WindowHost> ui;

// This run's log, kept among the last runs' in the user's local state
// folder; nothing when it could not be made.
std::optional<std::filesystem::path> runLog;

void startRunLog() {
  auto state = platform::localStateDir();
  if (!state) {
    diagnostics::noLog(state.error().message);
    return;
  }
  runLog = diagnostics::startRunLog(*state / "logs");
}

// The failure that ends the program, already on standard error; on Windows,
// where nobody sees that, also in a box that says what to do.
int endOnFailure(host::FailedStage stage, const std::string& error) {
  platform::showFailure(host::kFailureTitle, host::failureNotice(stage, error, runLog));
  return 1;
}

}  // namespace

int main() {
  // Output piped to a launcher or log collector that goes away must not
  // end norvyn with its browser and profile folder left behind.
  platform::ignoreBrokenPipes();
  startRunLog();
  // A second start (a double-click while the browser still starts) brings
  // the running window to the front instead of scanning the same miners
  // from a second one.
  auto instance = host::startOneInstance("norvyn", platform::localStateDir(),
                                         platform::getEnv(host::kAllowSecondVariable));
  if (!instance.line.empty()) diagnostics::errorLine(instance.line);
  if (instance.leave) return 0;
  // Never destroyed: the thread that takes requests to end may use it until
  // the process is gone.
  auto& ends = *new host::EndRequests;
  platform::onTerminationRequest([&ends] { ends.request(); });
  pages::assets();

  host::WindowSettings settings;
  settings.width = 1250;
  settings.height = 600;
  auto started = host::WindowHost::start(settings, ends.startToken());
  if (!started) {
    diagnostics::errorLine(started.error().message);
    // Asked to end while starting: the asker knows why.
    if (ends.startToken().stop_requested()) return 1;
    return endOnFailure(host::FailedStage::starting, started.error().message);
  }
  ui = std::move(*started);
  // Asked from outside to end: close the window, so that the usual way out
  // below ends the browser and removes its profile folder.
  ends.windowOpen([window = ui.get()] {
    diagnostics::errorLine("asked to end: closing the window");
    window->endBrowser();
  });

  if (instance.claim) {
    instance.claim->onFrontRequest([window = ui.get()] {
      auto front = window->bringToFront();
      diagnostics::errorLine(front ? "norvyn was started again: the window is brought to the front"
                                   : "norvyn was started again, but the window could not be "
                                     "brought to the front: " + front.error().message);
    });
  }

  view = std::make_unique<app::PageView>(*ui);

  ui->bind(
      app::kUpgradeFunction,
      std::function<void(std::vector<std::string>, std::string, bool, bool)>(
          [](std::vector<std::string> ips, std::string firmwareName, bool checked, bool ip_suffix) {
            app::upgrade_firmware(*view, ips, firmwareName, checked, ip_suffix);
          }));
  ui->bind(app::kRefreshFunction,
           std::function<void(std::vector<std::string>)>([](std::vector<std::string> ips) {
             scan::rememberRanges(ips);
             app::refresh(*view, ips);
           }));
  ui->bind(app::kFirmwareListFunction,
           std::function<void()>([] { app::refresh_firmware_list(*view); }));

  auto server = pages::PageServer::listen("127.0.0.1:0");
  if (!server) {
    diagnostics::datedErrorLine(server.error().message);
    ends.leaving();
    ui->close();
    return endOnFailure(host::FailedStage::starting, server.error().message);
  }
  (*server)->serveInBackground();
  ui->load("http://" + (*server)->localAddress());
  // The range list of the last Scan comes back as the side panel's cards,
  // also in a page brought back after its renderer crashed, which starts
  // bare.
  std::uint64_t broughtBack = 0;
  do {
    if (view->waitForView(std::chrono::seconds(30))) {
      app::showSavedRanges(*view);
    } else if (!ui->gone()) {
      diagnostics::errorLine("the page showed no upgrade view: the saved ranges are not shown");
    }
  } while (!ui->waitGoneOrPageBack(broughtBack));

  // The profile folder goes before the page calls under way are waited
  // for: an upload may take minutes, and the session's end (which ended the
  // browser) or Task Manager ends this process long before that.
  diagnostics::errorLine(
      "the browser window is gone: removing its profile folder, then finishing the page calls "
      "under way");
  auto closed = ui->close();
  // No window to bring forward while the calls finish (an upload may take
  // minutes): a start from now on opens its own.
  instance.claim.reset();
  ui->waitHandlers();
  ends.leaving();
  if (!closed) {
    diagnostics::errorLine(closed.error().message);
    return endOnFailure(host::FailedStage::closing, closed.error().message);
  }
  return 0;
}
