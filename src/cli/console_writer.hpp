#pragma once
// What norvyn-cli writes to standard output and standard error goes through
// one writer: callers hand it their text and go on, and a thread of its own
// writes it, in the order handed over. A terminal that stalls (in conhost a
// QuickEdit selection holds every WriteConsoleW until it ends; a pipe whose
// reader is slow) then holds up no scan, no upload and none of their locks.
//
// Until start() the text is written at once by the caller, so that a
// program may hand over lines before it may start threads (on POSIX the
// termination signals must be blocked first, see platform/termination.hpp).
//
// Thread-safe.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace cli {

class ConsoleWriter {
 public:
  using Sink = std::function<void(std::FILE*, const std::string&)>;

  explicit ConsoleWriter(Sink sink) : sink_(std::move(sink)) {}
  // Writes what is still to be written, then ends the thread.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // From now on the text goes out on the writer's own thread. Once only.
  void start();

  // `text` to `stream`, after everything handed over before. Never waits for
  // a write once started.
  void post(std::FILE* stream, std::string text);

  // Returns once everything handed over before the call is written: before
  // the process ends without unwinding (std::_Exit).
  void flush();

  // flush(), then the thread ends; later text is written by the caller.
  void finish();

 private:
  void run();

  Sink sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::FILE*, std::string>> queue_;  // guarded by mutex_
  bool started_ = false;                                  // guarded by mutex_
  bool ending_ = false;                                   // guarded by mutex_
  bool ended_ = false;  // guarded by mutex_: the thread wrote its last text
  bool writing_ = false;  // guarded by mutex_: the thread holds a text it took
  // Serialises the caller's own writes (before start, after finish) with
  // the thread's.
  std::mutex sinkMutex_;
  std::thread thread_;
};

}  // namespace cli
