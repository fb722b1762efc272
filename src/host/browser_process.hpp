#pragma once
// The browser as a process: found, given a fresh profile folder, launched
// with its command line, its standard error read to the end (the DevTools
// endpoint line picked out of it), its exit awaited, and its profile folder
// removed once it is gone.
//
// The browser is spawned by the thread that waits for its exit: on Linux a
// child dies with the thread that spawned it (see platform/child_process.hpp),
// and this thread lives exactly as long as the browser, so the browser never
// outlives this process.
//
// Thread-safety: every member may be called from any thread once launch()
// has returned; close() must not run concurrently with itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "host/browser.hpp"

namespace platform {
class ChildProcess;
class ProfileFolder;
}

namespace host {

// The names of the profile folders made in the system's temporary folder:
// this followed by digits.
inline constexpr const char* kProfilePrefix = "norvyn-";

class BrowserProcess {
 public:
  // Finds the browsers (failing with "exec: no command" when there is
  // none), makes the profile folder unless the settings name one (first
  // removing the folders earlier runs left that no running one holds, each
  // named on standard error; see platform/profile_folder.hpp), and starts
  // the first of them that starts with the command line of
  // browserCommandLine(); each that does not start is named on standard
  // error, and the last one's failure is the result when none starts. `onExit` runs once, on the
  // waiting thread, when the process has exited.
  static Result<std::unique_ptr<BrowserProcess>> launch(const WindowSettings& settings,
                                                        std::function<void()> onExit);
  // The same with the browsers to try given: `programs`, from the first.
  static Result<std::unique_ptr<BrowserProcess>> launch(const WindowSettings& settings,
                                                        const std::vector<std::string>& programs,
                                                        std::function<void()> onExit);

  // Which of the programs tried is the one that started (its index).
  std::size_t programIndex() const { return programIndex_; }

  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  ~BrowserProcess();  // close()

  // Waits up to `limit` for the line "DevTools listening on ws://..." on the
  // browser's standard error, or for the DevToolsActivePort file in the
  // profile folder, and gives the address of whichever comes first. Fails when the browser
  // ends first (with the last line it wrote), when the time runs out, or
  // at once once abandonWait() was called.
  Result<std::string> readEndpoint(std::chrono::milliseconds limit);

  // Makes a waiting or later readEndpoint() fail with `why`.
  void abandonWait(const std::string& why);

  // Ends the browser and its helpers at once.
  void kill();

  int pid() const;
  const std::string& profileDir() const { return profileDir_; }

  // Kills the browser if it still runs, waits for its exit and for its
  // standard error to end, then removes the profile folder it made
  // (retrying for up to 3 s while exiting helpers still write into it).
  // Fails only if that removal fails. Idempotent.
  Status close();

 private:
  BrowserProcess() = default;
  void drainStderr();
  Status removeProfile();

  std::unique_ptr<platform::ChildProcess> child_;  // set before launch() returns
  std::thread watcher_;                            // spawns the child, waits for its exit
  std::thread drainer_;                            // reads its standard error to the end
  std::string profileDir_;
  std::unique_ptr<platform::ProfileFolder> profile_;  // the folder made, held
  std::size_t programIndex_ = 0;  // set before launch() returns
  bool ownsProfileDir_ = false;
  bool closed_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string endpoint_;        // guarded by mutex_
  std::string lastStderrLine_;  // guarded by mutex_: for start failures
  std::string abandoned_;       // guarded by mutex_: why readEndpoint gives up
  bool stderrEnded_ = false;    // guarded by mutex_
  bool exited_ = false;         // guarded by mutex_
};

}  // namespace host
