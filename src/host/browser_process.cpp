#include "host/browser_process.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>

#include "diagnostics/diagnostics.hpp"
#include "host/duration_text.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "platform/profile_folder.hpp"
#include "platform/remove_tree.hpp"
#include "platform/utf8_path.hpp"

namespace host {
namespace {

// The whole of a small file; empty when it cannot be read (not there yet).
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::launch(const WindowSettings& settings,
                                                               std::function<void()> onExit) {
  return launch(settings, browserCandidates(settings.systemBrowsers), std::move(onExit));
}

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::launch(
    const WindowSettings& settings, const std::vector<std::string>& programs,
    std::function<void()> onExit) {
  if (programs.empty()) return fail("exec: no command");
  std::unique_ptr<BrowserProcess> browser(new BrowserProcess());
  if (settings.profileFolder.empty()) {
    // The folders of runs that ended without removing theirs (ended from
    // Task Manager, a session's end during an upload) go first.
    const auto temp = platform::systemTempDir();
    for (const auto& left : platform::removeLeftoverProfileFolders(temp, kProfilePrefix)) {
      diagnostics::errorLine("removed the browser profile folder an earlier run left: " +
                             platform::utf8FromPath(left));
    }
    auto folder = platform::ProfileFolder::make(temp, kProfilePrefix);
    if (!folder) return std::unexpected(folder.error());
    browser->profileDir_ = platform::utf8FromPath((*folder)->path());
    browser->profile_ = std::move(*folder);
    browser->ownsProfileDir_ = true;
  } else {
    browser->profileDir_ = settings.profileFolder;
    // A file left by an earlier run would name a port long closed.
    std::error_code ignored;
    std::filesystem::remove(platform::pathFromUtf8(browser->profileDir_) / "DevToolsActivePort",
                            ignored);
  }
  const std::vector<std::string> args = browserCommandLine(settings, browser->profileDir_);

  std::promise<Status> spawned;
  auto spawnResult = spawned.get_future();
  BrowserProcess* self = browser.get();
  self->watcher_ = std::thread([self, programs, args, spawned = std::move(spawned),
                                onExit = std::move(onExit)]() mutable {
    // A browser that is there but does not start (a broken install, a file
    // the system will not run) is named, and the next one tried.
    Result<std::unique_ptr<platform::ChildProcess>> child = fail("exec: no command");
    for (std::size_t i = 0; i < programs.size(); ++i) {
      std::vector<std::string> argv = {programs[i]};
      argv.insert(argv.end(), args.begin(), args.end());
      child = platform::ChildProcess::spawn(argv);
      self->programIndex_ = i;
      if (child) break;
      diagnostics::errorLine("the browser did not start: " + child.error().message);
    }
    if (!child) {
      spawned.set_value(std::unexpected(child.error()));
      return;
    }
    platform::ChildProcess* process = child->get();
    self->child_ = std::move(*child);
    spawned.set_value({});
    process->wait();
    {
      std::lock_guard lock(self->mutex_);
      self->exited_ = true;
      self->changed_.notify_all();
    }
    if (onExit) onExit();
  });
  if (auto status = spawnResult.get(); !status) {
    browser->watcher_.join();
    (void)browser->close();
    return std::unexpected(status.error());
  }
  self->drainer_ = std::thread([self] { self->drainStderr(); });
  return browser;
}

void BrowserProcess::drainStderr() {
  static const std::regex kEndpointLine("^DevTools listening on (ws://.*?)\r?\n$");
  std::string pending;
  bool found = false;
  char buffer[4096];
  for (;;) {
    auto got = child_->readStderr(buffer);
    if (!got || *got == 0) break;
    if (found) continue;  // the rest is only drained, or the browser blocks
    pending.append(buffer, *got);
    std::size_t end;
    while (!found && (end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      std::smatch match;
      std::lock_guard lock(mutex_);
      if (std::regex_match(line, match, kEndpointLine)) {
        endpoint_ = match[1];
        found = true;
        changed_.notify_all();
      } else if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
        lastStderrLine_ = line.substr(0, line.find_last_not_of("\r\n") + 1);
      }
    }
    if (pending.size() > 65536) pending.clear();  // no line ending in sight
  }
  std::lock_guard lock(mutex_);
  stderrEnded_ = true;
  changed_.notify_all();
}

Result<std::string> BrowserProcess::readEndpoint(std::chrono::milliseconds limit) {
  // Whichever comes first: the line on standard error, or the profile's
  // DevToolsActivePort file. A browser that relaunches itself (an update
  // waiting to be applied) or a launcher in NORVYN_BROWSER writes the line
  // to a standard error that is not ours, but the file lands in the profile
  // folder we gave it.
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto portFile = platform::pathFromUtf8(profileDir_) / "DevToolsActivePort";
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!abandoned_.empty()) return fail(abandoned_);
    if (!endpoint_.empty()) return endpoint_;
    if (exited_) break;
    lock.unlock();
    auto fromFile = endpointFromActivePort(fileText(portFile));
    lock.lock();
    if (fromFile) return *fromFile;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return fail("no DevTools endpoint from the browser within " + durationText(limit));
    changed_.wait_until(lock, std::min(deadline, now + 50ms),
                        [this] { return !endpoint_.empty() || exited_ || !abandoned_.empty(); });
  }
  // Exited: let the drainer catch the last words the browser wrote.
  changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stderrEnded_; });
  std::string message = "the browser ended before printing its DevTools endpoint";
  if (!lastStderrLine_.empty()) message += ": " + lastStderrLine_;
  return fail(message);
}

void BrowserProcess::abandonWait(const std::string& why) {
  std::lock_guard lock(mutex_);
  abandoned_ = why;
  changed_.notify_all();
}

void BrowserProcess::kill() {
  if (child_) child_->kill();
}

int BrowserProcess::pid() const { return child_ ? child_->pid() : -1; }

Status BrowserProcess::close() {
  if (closed_) return {};
  closed_ = true;
  if (child_) child_->kill();
  if (watcher_.joinable()) watcher_.join();
  if (child_) child_->stopReading();
  if (drainer_.joinable()) drainer_.join();
  if (ownsProfileDir_) return removeProfile();
  return {};
}

Status BrowserProcess::removeProfile() {
  // Once let go, a sweep of another start may remove it too; either
  // removal is as good.
  if (profile_) profile_->release();
  // The browser's helpers may still hold files in the folder for a moment
  // after the browser itself has gone; give them that moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    auto removed = platform::removeTree(profileDir_);
    if (removed || std::chrono::steady_clock::now() >= deadline) return removed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

BrowserProcess::~BrowserProcess() { (void)close(); }

}  // namespace host
