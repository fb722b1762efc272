#pragma once
// Requests from outside to end the process (SIGTERM, SIGINT and SIGHUP on
// POSIX; the console's close and break events on Windows), turned into a
// call on a thread of its own, so the program can end its browser and clean
// up instead of dying where it stands.

#include <functional>
#include <string>

namespace platform {

// How much time a request to end leaves.
enum class EndRequest {
  // Ctrl-C, Ctrl-Break, SIGINT, SIGTERM, SIGHUP, taskkill without /F: the
  // program may finish what it has under way.
  stop,
  // The console window closed, log-off, shut-down (Windows): the system
  // ends the process about 5 s later whatever it does, so what it has under
  // way is cut, not finished.
  atOnce,
};

// From now on `handler` runs on a thread of its own each time such a
// request arrives, with how much time it leaves. Call it before any other
// thread starts: on POSIX the signals are blocked in the calling thread, and
// threads started later inherit that, so only the dedicated thread ever
// receives them.
void onTerminationRequest(std::function<void(EndRequest)> handler);
// The same for a handler that treats every request alike.
void onTerminationRequest(std::function<void()> handler);

// A write to a pipe whose reader has gone (a launcher or log collector that
// ended) fails with an error instead of ending the process. On Windows such
// a write only fails, so there is nothing to do.
void ignoreBrokenPipes();

// What a log-off or shut-down shows the operator as the reason this program
// holds it up, from now on; empty: none. On Windows it is given to the
// window that hears of the session's end (once onTerminationRequest has
// made it); elsewhere no such list is shown, so nothing happens.
void setSessionEndReason(const std::string& reason);

}  // namespace platform
