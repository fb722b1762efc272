#include "platform/termination.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace platform {

void onTerminationRequest(std::function<void()> handler) {
  onTerminationRequest([handler = std::move(handler)](EndRequest) { handler(); });
}

void onTerminationRequest(std::function<void(EndRequest)> handler) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, handler = std::move(handler)] {
    for (;;) {
      int received = 0;
      // A closed terminal's SIGHUP too: nothing ends the process after it.
      if (sigwait(&signals, &received) == 0) handler(EndRequest::stop);
    }
  }).detach();
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void setSessionEndReason(const std::string&) {}

}  // namespace platform
