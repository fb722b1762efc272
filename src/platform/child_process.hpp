#pragma once
// A program started as a child process whose standard error comes back to
// us through a pipe; its standard input and output go nowhere. The window
// host uses it to run the browser and read its DevTools endpoint line.
//
// The child is tied to this process: on Linux it gets SIGKILL when the
// thread that spawned it ends (PR_SET_PDEATHSIG follows the spawning
// *thread*, not the process), on Windows it sits in a job that is killed when
// the job's last handle closes. So a crashed parent leaves no child behind,
// and the spawning thread must live as long as the child should.
//
// On Linux the child runs in a process group of its own, and the group ends
// with it: kill() ends the whole group, and once the child has exited wait()
// ends what it left behind in the group. So helpers it forked can neither
// keep the stderr pipe open nor outlive it. On Windows the child and all it
// starts share a job: kill() ends the job, and wait() returns once the job
// holds no process any more, so a child that hands over to a process it
// started (a browser relaunching itself, a launcher) counts as running until
// that one has ended too.
//
// Thread-safety: kill(), wait(), pid() and stopReading() may be called from
// any thread at any time; readStderr() from one thread at a time. The object
// must outlive every call into it.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace platform {

class ChildProcess {
 public:
  // Starts argv[0] (a path; no search) with `argv` as its arguments. Fails
  // with the reason when the program cannot be started.
  // On Windows it fails too, the child ended before it ran, when the child
  // cannot be put in its job: it would outlive this process.
  static Result<std::unique_ptr<ChildProcess>> spawn(const std::vector<std::string>& argv);
  // Windows only: as spawn(), the child put in `job` (a job object's handle,
  // owned from now on, closed on failure too) instead of a kill-on-close job
  // of its own; the tests give a job the child cannot be put in.
  static Result<std::unique_ptr<ChildProcess>> spawnInJob(const std::vector<std::string>& argv,
                                                          void* job);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs and waits for it.
  ~ChildProcess();

  int pid() const { return pid_; }

  // Reads what the child wrote to its standard error into `buffer`, blocking
  // until something is there. Returns 0 once the pipe is at its end (every
  // writer closed it) or stopReading() was called.
  Result<std::size_t> readStderr(std::span<char> buffer);

  // Makes a blocked readStderr() return 0 now and every later one at once:
  // a grandchild may hold the pipe open after the child is gone.
  void stopReading();

  // Ends the child at once. No effect once it has exited and been waited for.
  void kill();

  // Blocks until the child has exited (on Windows: until its job is empty;
  // on Linux: then ends the rest of its process group), and returns the
  // child's own exit code (128 + the signal number when a signal ended
  // it). Several threads may wait.
  int wait();

  struct Native;  // the platform's handles

 private:
  explicit ChildProcess(std::unique_ptr<Native> native, int pid);

  std::unique_ptr<Native> native_;
  const int pid_;

  std::mutex mutex_;
  bool waiting_ = false;  // guarded by mutex_: one thread reaps, others wait
  bool reaped_ = false;   // guarded by mutex_
  int exitCode_ = -1;     // guarded by mutex_
  std::condition_variable reapedChanged_;
};

}  // namespace platform
