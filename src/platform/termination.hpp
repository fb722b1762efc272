#pragma once
// Requests from outside to end the process (SIGTERM, SIGINT and SIGHUP on
// POSIX; the console's close and break events on Windows), turned into a
// call on a thread of its own, so the program can end its browser and clean
// up instead of dying where it stands.

#include <functional>

namespace platform {

// From now on `handler` runs on a dedicated thread each time such a request
// arrives. Call it before any other thread starts: on POSIX the signals are
// blocked in the calling thread, and threads started later inherit that, so
// only the dedicated thread ever receives them.
void onTerminationRequest(std::function<void()> handler);

// A write to a pipe whose reader has gone (a launcher or log collector that
// ended) fails with an error instead of ending the process. On Windows such
// a write only fails, so there is nothing to do.
void ignoreBrokenPipes();

}  // namespace platform
