#include "miner/connection_check.hpp"

#include <utility>  // Boost 1.74 under C++23 needs it before its headers

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "miner/http.hpp"
#include "platform/connect_errors.hpp"
#include "platform/neighbour_table.hpp"
#include "platform/open_files.hpp"
#include "platform/routes.hpp"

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
// How often the system's word on resolutions and on its neighbour table is
// read: a resolution fails three seconds after it starts, so a late reading
// costs little, and an early one frees the attempt's place sooner.
constexpr auto kNeighbourPoll = 50ms;
// Entries of the neighbour table left to the rest of the machine, at least.
constexpr std::size_t kNeighbourReserve = 32;
// How long a host keeps its entry past its reachable time, which counts
// from its last traffic: the probe's few exchanges. (Once it has gone stale
// the system collects it when it needs room, after the failed entries of
// empty addresses, of which a scan makes plenty.)
constexpr auto kProbeTraffic = 1s;
// The reachable time where the system does not tell: the usual base of 30 s
// is drawn anew between half and one and a half times that.
constexpr auto kAssumedReachable = 45s;

}  // namespace

AttemptEnd attemptEndFor(int systemError) {
  switch (platform::classifyConnectError(systemError)) {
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

namespace {

// One connection attempt's socket and timer, reused for the next address
// once both of its handlers have run.
struct Attempt {
  explicit Attempt(asio::io_context& io) : socket(io), timer(io) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::size_t index = 0;  // into the checked addresses
  int pending = 0;        // handlers still to run
  bool timedOut = false;
  bool resolutionFailed = false;  // the system gave up resolving the address
};

class Checker {
 public:
  Checker(std::vector<tcp::endpoint> endpoints, const std::vector<bool>& onLink, LinkPacing link,
          const CheckOptions& options, std::function<void(std::size_t, CheckResult)> onResult)
      : endpoints_(std::move(endpoints)),
        onLink_(onLink),
        options_(options),
        onResult_(std::move(onResult)),
        pacing_(onLink, usableConnections(options.connections), link) {
    if (std::find(onLink_.begin(), onLink_.end(), true) != onLink_.end()) {
      watch_ = std::make_unique<platform::ResolutionWatch>();
      if (auto table = platform::readNeighbourTable())
        overflowsAtStart_ = overflows_ = table->overflows;
    }
  }

  void run() {
    if (endpoints_.empty()) return;
    watchStop();
    if (watch_) watchNeighbours();
    pump();
    io_.run();
  }

  const CheckPacing& pacing() const { return pacing_; }
  std::uint64_t overflows() const { return overflows_ - overflowsAtStart_; }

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

  // Ends the attempts whose resolution failed, and holds fewer attempts on
  // the link once the table overflowed.
  void watchNeighbours() {
    neighbourTimer_.expires_after(kNeighbourPoll);
    neighbourTimer_.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      for (const auto& [address, resolution] : watch_->take()) {
        if (resolution != platform::Resolution::failed) continue;
        auto [first, last] = linkAttempts_.equal_range(address);
        for (auto it = first; it != last; ++it) {
          Attempt* attempt = it->second;
          attempt->resolutionFailed = true;
          boost::system::error_code ignored;
          attempt->socket.close(ignored);
        }
      }
      if (auto table = platform::readNeighbourTable(); table && table->overflows > overflows_) {
        overflows_ = table->overflows;
        pacing_.tableOverflowed(CheckPacing::Clock::now());
      }
      if (auto held = platform::heldNeighbours()) pacing_.tableHeld(*held);
      pump();
      watchNeighbours();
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
    if (auto until = pacing_.pausedUntil(now); until && (!pauseArmed_ || *until < pauseAt_)) {
      pauseArmed_ = true;
      pauseAt_ = *until;
      pauseTimer_.expires_at(*until);
      pauseTimer_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;  // re-armed for an earlier time
        pauseArmed_ = false;
        pump();
      });
    }
  }

  void start(std::size_t index) {
    Attempt* attempt = take();
    attempt->index = index;
    attempt->timedOut = false;
    attempt->resolutionFailed = false;
    boost::system::error_code error;
    attempt->socket.open(tcp::v4(), error);
    if (error) {
      // No descriptor to be had: this machine's shortage, not the host's.
      idle_.push_back(attempt);
      end(index, AttemptEnd::localShortage);
      return;
    }
    const std::uint32_t address = endpoints_[index].address().to_v4().to_uint();
    if (onLink_[index]) linkAttempts_.emplace(address, attempt);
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
    attempt->socket.async_connect(
        endpoints_[index], [this, attempt, address](const boost::system::error_code& error) {
          attempt->timer.cancel();
          boost::system::error_code ignored;
          attempt->socket.close(ignored);
          const std::size_t index = attempt->index;
          AttemptEnd how = AttemptEnd::accepted;
          if (!error) {
            how = AttemptEnd::accepted;
          } else if (attempt->resolutionFailed) {
            how = AttemptEnd::unreachable;
          } else if (attempt->timedOut) {
            how = onLink_[index] ? timedOutOnLink(address) : AttemptEnd::noAnswer;
          } else {
            how = attemptEndFor(error.value());
            if (how == AttemptEnd::noAnswer && onLink_[index]) how = timedOutOnLink(address);
          }
          if (onLink_[index]) forget(address, attempt);
          finishHandler(attempt);
          end(index, how);
        });
  }

  // An attempt on the link ran out of time: a host that resolved and stayed
  // silent is no answer; one whose resolution failed is unreachable; one that
  // never resolved may never have been asked.
  AttemptEnd timedOutOnLink(std::uint32_t address) {
    const auto state = watch_ ? watch_->state(address) : std::nullopt;
    if (!state) return AttemptEnd::unresolved;
    return *state == platform::Resolution::resolved ? AttemptEnd::noAnswer
                                                    : AttemptEnd::unreachable;
  }

  void forget(std::uint32_t address, Attempt* attempt) {
    auto [first, last] = linkAttempts_.equal_range(address);
    for (auto it = first; it != last; ++it) {
      if (it->second == attempt) {
        linkAttempts_.erase(it);
        return;
      }
    }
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
  asio::steady_timer neighbourTimer_{io_};
  bool pauseArmed_ = false;
  CheckPacing::Clock::time_point pauseAt_{};
  std::vector<tcp::endpoint> endpoints_;
  std::vector<bool> onLink_;
  const CheckOptions& options_;
  std::function<void(std::size_t, CheckResult)> onResult_;
  CheckPacing pacing_;
  std::unique_ptr<platform::ResolutionWatch> watch_;
  std::uint64_t overflowsAtStart_ = 0, overflows_ = 0;
  std::unordered_multimap<std::uint32_t, Attempt*> linkAttempts_;  // on the link, in flight
  std::vector<std::unique_ptr<Attempt>> attempts_;                 // destroyed before io_
  std::vector<Attempt*> idle_;
};

}  // namespace

std::size_t usableConnections(std::size_t requested) {
  const std::size_t files = platform::raiseOpenFileLimit();
  const std::size_t room = files > 2 * kReservedFiles ? files - kReservedFiles : files / 2;
  return std::max<std::size_t>(1, std::min(requested, room));
}

std::size_t linkAttemptsFor(std::size_t limit) {
  const std::size_t reserve = std::max(kNeighbourReserve, limit / 16);
  return limit > reserve ? limit - reserve : 1;
}

CheckSummary checkConnections(const std::vector<std::string>& addresses,
                              const CheckOptions& options,
                              const std::function<void(std::size_t, CheckResult)>& onResult) {
  std::vector<std::optional<text::Ipv4>> parsed;
  parsed.reserve(addresses.size());
  for (const std::string& address : addresses)
    parsed.push_back(text::Ipv4::parse(address, text::Ipv4Rules::page));
  return checkConnections(parsed, options, onResult);
}

CheckSummary checkConnections(const std::vector<std::optional<text::Ipv4>>& addresses,
                              const CheckOptions& options,
                              const std::function<void(std::size_t, CheckResult)>& onResult) {
  // Addresses the check cannot aim at as the probe would (a proxy carries
  // the probe, or the text was no plain dotted address) go on untried.
  std::vector<tcp::endpoint> endpoints;
  std::vector<std::size_t> original;
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (options.stop()) return {};
    if (!addresses[i]) {
      onResult(i, CheckResult::untried);
    } else if (proxyInForce(addresses[i]->text())) {
      onResult(i, CheckResult::viaProxy);
    } else {
      endpoints.emplace_back(boost::asio::ip::address_v4(addresses[i]->number()),
                             static_cast<unsigned short>(options.port));
      original.push_back(i);
      numbers.push_back(addresses[i]->number());
    }
  }
  CheckSummary summary;
  std::vector<bool> onLink(endpoints.size(), false);
  const auto kinds = platform::routeKinds(numbers);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == platform::RouteKind::link) {
      onLink[i] = true;
      ++summary.onLink;
    }
  }
  LinkPacing link;
  if (summary.onLink > 0) {
    const auto table = platform::readNeighbourTable();
    summary.limitReported = table.has_value();
    summary.neighbourLimit = table ? table->limit : platform::assumedNeighbourLimit();
    link.atOnce = linkAttemptsFor(summary.neighbourLimit);
    const auto reachable = table && table->reachableTime
                               ? *table->reachableTime
                               : std::chrono::milliseconds(kAssumedReachable);
    link.resolvedHold = reachable + kProbeTraffic;
  }
  Checker checker(std::move(endpoints), onLink, link, options,
                  [&](std::size_t index, CheckResult result) { onResult(original[index], result); });
  checker.run();
  summary.linkAtOnce = checker.pacing().linkLimitReached();
  summary.unvouched = checker.pacing().unvouched();
  summary.tableOverflows = checker.overflows();
  return summary;
}

}  // namespace miner
