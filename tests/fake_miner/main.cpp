// fake_miner --config miners.json [--record-dir DIR] [--ignore-stdin]
//
// Serves the miners described in the config file until SIGTERM or SIGINT
// arrives or standard input is closed (so a test harness that dies takes its
// miners with it). Prints "ready" once every miner listens.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "config.hpp"
#include "fake_miner.hpp"

int main(int argc, char** argv) {
  std::string configPath;
  fake_miner::Options options;
  options.keepBodies = false;  // uploads may be large; they go to the record folder
  bool watchStdin = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (arg == "--record-dir" && i + 1 < argc) {
      options.recordDir = argv[++i];
    } else if (arg == "--ignore-stdin") {
      watchStdin = false;
    } else {
      std::cerr << "usage: fake_miner --config FILE [--record-dir DIR] [--ignore-stdin]\n";
      return 2;
    }
  }
  if (configPath.empty()) {
    std::cerr << "fake_miner: --config is required\n";
    return 2;
  }

  // Every thread started from here on inherits the blocked signals, so only
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    std::ifstream file(configPath);
    if (!file) throw std::runtime_error("cannot read " + configPath);
    std::stringstream text;
    text << file.rdbuf();
    fake_miner::FakeMiners miners(fake_miner::minersFromJson(text.str()), options);
    std::cout << "ready" << std::endl;

    if (watchStdin) {
      std::thread([] {
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        kill(getpid(), SIGTERM);
      }).detach();
    }
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::cerr << "fake_miner: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
