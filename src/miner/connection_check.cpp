#include "miner/connection_check.hpp"

#include <utility>  // Boost 1.74 under C++23 needs it before its headers

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <memory>

#include "miner/http.hpp"
#include "platform/connect_errors.hpp"
#include "platform/open_files.hpp"

namespace miner {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Open files the rest of the program may hold while a check runs: the probes'
// connections and the idle pool, the window's browser pipes and sockets, the
// page server, logs.
constexpr std::size_t kReservedFiles = 256;
constexpr auto kStopPoll = 100ms;

AttemptEnd attemptEnd(const boost::system::error_code& error) {
  switch (platform::classifyConnectError(error.value())) {
    case platform::ConnectFailure::refused:
      return AttemptEnd::refused;
    case platform::ConnectFailure::unreachable:
      return AttemptEnd::unreachable;
    case platform::ConnectFailure::noAnswer:
      return AttemptEnd::noAnswer;
    case platform::ConnectFailure::localShortage:
      return AttemptEnd::localShortage;
    case platform::ConnectFailure::other:
      break;
  }
  return AttemptEnd::unknown;
}

// One connection attempt's socket and timer, reused for the next address
// once both of its handlers have run.
struct Attempt {
  explicit Attempt(asio::io_context& io) : socket(io), timer(io) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::size_t index = 0;  // into the checked addresses
  int pending = 0;        // handlers still to run
  bool timedOut = false;
};

class Checker {
 public:
  Checker(std::vector<tcp::endpoint> endpoints, const CheckOptions& options,
          std::function<void(std::size_t, CheckResult)> onResult)
      : endpoints_(std::move(endpoints)),
        options_(options),
        onResult_(std::move(onResult)),
        pacing_(endpoints_.size(), usableConnections(options.connections)) {}

  void run() {
    if (endpoints_.empty()) return;
    watchStop();
    pump();
    io_.run();
  }

 private:
  void watchStop() {
    stopTimer_.expires_after(kStopPoll);
    stopTimer_.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      if (options_.stop()) {
        io_.stop();
        return;
      }
      watchStop();
    });
  }

  // Starts as many attempts as the pacing allows now.
  void pump() {
    const auto now = CheckPacing::Clock::now();
    while (auto index = pacing_.next(now)) start(*index);
    if (pacing_.finished()) {
      io_.stop();
      return;
    }
    if (auto until = pacing_.pausedUntil(now); until && !pauseArmed_) {
      pauseArmed_ = true;
      pauseTimer_.expires_at(*until);
      pauseTimer_.async_wait([this](const boost::system::error_code&) {
        pauseArmed_ = false;
        pump();
      });
    }
  }

  void start(std::size_t index) {
    Attempt* attempt = take();
    attempt->index = index;
    attempt->timedOut = false;
    boost::system::error_code error;
    attempt->socket.open(tcp::v4(), error);
    if (error) {
      // No descriptor to be had: this machine's shortage, not the host's.
      idle_.push_back(attempt);
      end(index, AttemptEnd::localShortage);
      return;
    }
    attempt->pending = 2;
    attempt->timer.expires_after(options_.limit);
    attempt->timer.async_wait([this, attempt](const boost::system::error_code& error) {
      if (!error) {
        attempt->timedOut = true;
        boost::system::error_code ignored;
        attempt->socket.close(ignored);
      }
      finishHandler(attempt);
    });
    attempt->socket.async_connect(endpoints_[index], [this, attempt](
                                                          const boost::system::error_code& error) {
      attempt->timer.cancel();
      boost::system::error_code ignored;
      attempt->socket.close(ignored);
      AttemptEnd how = AttemptEnd::accepted;
      if (attempt->timedOut) {
        how = error ? AttemptEnd::noAnswer : AttemptEnd::accepted;
      } else if (error) {
        how = attemptEnd(error);
      }
      const std::size_t index = attempt->index;
      finishHandler(attempt);
      end(index, how);
    });
  }

  void end(std::size_t index, AttemptEnd how) {
    if (auto result = pacing_.ended(index, how, CheckPacing::Clock::now())) {
      onResult_(index, *result);
    }
    pump();
  }

  Attempt* take() {
    if (!idle_.empty()) {
      Attempt* attempt = idle_.back();
      idle_.pop_back();
      return attempt;
    }
    attempts_.push_back(std::make_unique<Attempt>(io_));
    return attempts_.back().get();
  }

  void finishHandler(Attempt* attempt) {
    if (--attempt->pending == 0) idle_.push_back(attempt);
  }

  asio::io_context io_{1};
  asio::steady_timer stopTimer_{io_};
  asio::steady_timer pauseTimer_{io_};
  bool pauseArmed_ = false;
  std::vector<tcp::endpoint> endpoints_;
  const CheckOptions& options_;
  std::function<void(std::size_t, CheckResult)> onResult_;
  CheckPacing pacing_;
  std::vector<std::unique_ptr<Attempt>> attempts_;  // destroyed before io_
  std::vector<Attempt*> idle_;
};

}  // namespace

std::size_t usableConnections(std::size_t requested) {
  const std::size_t files = platform::raiseOpenFileLimit();
  const std::size_t room = files > 2 * kReservedFiles ? files - kReservedFiles : files / 2;
  return std::max<std::size_t>(1, std::min(requested, room));
}

void checkConnections(const std::vector<std::string>& addresses, const CheckOptions& options,
                      const std::function<void(std::size_t, CheckResult)>& onResult) {
  // Addresses the check cannot aim at as the probe would (a proxy carries
  // the probe, or the text is no plain dotted address) go on untried.
  std::vector<tcp::endpoint> endpoints;
  std::vector<std::size_t> original;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (options.stop()) return;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(addresses[i], error);
    if (proxyInForce(addresses[i])) {
      onResult(i, CheckResult::viaProxy);
    } else if (error || address.to_string() != addresses[i]) {
      onResult(i, CheckResult::untried);
    } else {
      endpoints.emplace_back(address, static_cast<unsigned short>(options.port));
      original.push_back(i);
    }
  }
  Checker checker(std::move(endpoints), options,
                  [&](std::size_t index, CheckResult result) { onResult(original[index], result); });
  checker.run();
}

}  // namespace miner
