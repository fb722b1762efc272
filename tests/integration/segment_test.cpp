// Scans on an Ethernet segment of the test's own (tests/support/segment.hpp):
// the miners' addresses are hosts on the link, every other address of
// 127.77.0.0/16 is an empty host that nobody answers for, not even its
// resolution, and every address being checked holds an entry of the
// machine's neighbour table while it resolves.
// Addresses: 127.77.0.0/16 (inside the test's own network namespaces).

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "fake_miner.hpp"
#include "miner/connection_check.hpp"
#include "platform/neighbour_table.hpp"
#include "platform/routes.hpp"
#include "scan/checked_scan.hpp"
#include "segment.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Segment;

std::unique_ptr<Segment> segmentOrSkip() {
  auto segment = Segment::create();
  if (!segment && std::getenv("NORVYN_REQUIRE_NAMESPACES") != nullptr) {
    ADD_FAILURE() << "no network namespaces here, and NORVYN_REQUIRE_NAMESPACES is set";
  }
  return segment;
}

std::uint32_t number(const std::string& address) {
  unsigned a, b, c, d;
  std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  return a << 24 | b << 16 | c << 8 | d;
}

// Miners at hosts 1, 16, 31, ... 226 of each /24: spread, as a farm's are.
std::vector<std::string> spreadMiners(int networks) {
  std::vector<std::string> miners;
  for (int n = 0; n < networks; ++n) {
    for (int host = 1; host <= 226; host += 15) {
      miners.push_back("127.77." + std::to_string(n) + "." + std::to_string(host));
    }
  }
  return miners;
}

std::unique_ptr<fake_miner::FakeMiners> startMiners(Segment& segment,
                                                    const std::vector<std::string>& addresses) {
  return segment.onMinersSide([&] {
    std::vector<fake_miner::MinerConfig> configs;
    for (const auto& address : addresses) configs.push_back(fake_miner::defaultMiner(address));
    return std::make_unique<fake_miner::FakeMiners>(configs);
  });
}

// How routes decide whether an address costs an entry of the neighbour
// table: only an address on a link that resolves addresses does.
TEST(Segment, RoutesTellTheLinkFromAGateway) {
  auto segment = segmentOrSkip();
  if (!segment) GTEST_SKIP() << "needs root and network namespaces";
  ASSERT_TRUE(Segment::scannerSide(
      "ip route add 127.78.0.0/16 via 127.77.0.1 && ip route add 127.77.9.9/32 via 127.77.0.1 && "
      "ip link add noarp type veth peer name noarp-peer && ip link set dev noarp arp off && "
      "ip link set dev noarp up && ip link set dev noarp-peer up && "
      "ip route add 127.79.0.0/16 dev noarp && ip route add unreachable 127.80.0.0/16"));
  using platform::RouteKind;
  const struct {
    const char* address;
    RouteKind kind;
  } cases[] = {
      {"127.77.0.5", RouteKind::link},       // the segment's own prefix
      {"127.77.200.17", RouteKind::link},    //
      {"127.78.3.4", RouteKind::gateway},    // a network behind a router
      {"127.77.9.9", RouteKind::gateway},    // one host of the link routed elsewhere
      {"127.77.255.254", RouteKind::local},  // this machine's own address
      {"127.0.0.1", RouteKind::local},       // loopback
      {"127.77.255.255", RouteKind::local},  // the link's broadcast
      {"127.79.0.1", RouteKind::local},      // a link that resolves nothing
      {"127.80.0.1", RouteKind::none},       // an unreachable route
      {"127.81.0.1", RouteKind::none},       // no route at all
  };
  std::vector<std::uint32_t> addresses;
  for (const auto& c : cases) addresses.push_back(number(c.address));
  const auto kinds = platform::routeKinds(addresses);
  ASSERT_EQ(kinds.size(), addresses.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(static_cast<int>(kinds[i]), static_cast<int>(cases[i].kind)) << cases[i].address;
  }
}

// Eight /24s of the link hold twice the addresses the machine's neighbour
// table has room for at Linux's default limit, set for the test; checked all
// at once, most of the miners among them would be dropped unseen with the
// table full. Every miner is found, every empty address counts as
// unreachable (nobody answered its resolution), none as a plain time-out,
// and the table never refused an entry.
TEST(Segment, FindsEveryMinerAmongMoreAddressesThanTheTableHolds) {
  auto segment = Segment::create(Segment::kLinuxDefaults);
  if (!segment && std::getenv("NORVYN_REQUIRE_NAMESPACES") != nullptr) {
    ADD_FAILURE() << "no network namespaces here, and NORVYN_REQUIRE_NAMESPACES is set";
  }
  if (!segment) GTEST_SKIP() << "needs root and network namespaces";
  const auto before = platform::readNeighbourTable();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->limit, Segment::kLinuxDefaults[2]);
  const auto minerAddresses = spreadMiners(8);
  ASSERT_TRUE(segment->addMiners(minerAddresses));
  auto miners = startMiners(*segment, minerAddresses);

  std::vector<std::string> ips;
  for (int n = 0; n < 8; ++n) {
    for (int host = 1; host <= 254; ++host) {
      ips.push_back("127.77." + std::to_string(n) + "." + std::to_string(host));
    }
  }
  ASSERT_GT(ips.size(), before->limit);
  std::mutex mutex;
  std::map<std::string, scan::AddressStatus> found;
  testing::internal::CaptureStderr();
  scan::checkAndProbe(
      ips, scan::ScanLimits{}, [] { return false; },
      [&](std::size_t index, scan::ProbeOutcome outcome) {
        std::lock_guard lock(mutex);
        found[ips[index]] = outcome.status;
      });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("scan: 2032 addresses on the local link"), std::string::npos) << said;
  EXPECT_EQ(said.find("not sure"), std::string::npos) << said;
  ASSERT_EQ(found.size(), ips.size());
  std::map<scan::AddressStatus, int> counts;
  for (const auto& [address, status] : found) ++counts[status];
  EXPECT_EQ(counts[scan::AddressStatus::miner], static_cast<int>(minerAddresses.size()));
  EXPECT_EQ(counts[scan::AddressStatus::unreachable],
            static_cast<int>(ips.size() - minerAddresses.size()));
  for (const auto& address : minerAddresses) {
    EXPECT_EQ(found[address], scan::AddressStatus::miner) << address;
  }
  const auto after = platform::readNeighbourTable();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->overflows, before->overflows) << "entries the table refused";
}

// A miner that answers its resolution late (its address comes up after one
// and a half seconds, in time for the system's third and last request, at
// two seconds) is found: a check on the link waits for the system's whole
// resolution, not less.
TEST(Segment, FindsAMinerThatAnswersResolutionLate) {
  auto segment = segmentOrSkip();
  if (!segment) GTEST_SKIP() << "needs root and network namespaces";
  ASSERT_TRUE(segment->addMiners({"127.77.1.1"}));
  // Listening before its address exists (ip_nonlocal_bind on that side).
  auto miners = startMiners(*segment, {"127.77.1.1", "127.77.1.2"});
  std::jthread late([&] {
    std::this_thread::sleep_for(1500ms);
    segment->addMiners({"127.77.1.2"});
  });
  std::mutex mutex;
  std::map<std::string, scan::AddressStatus> found;
  const std::vector<std::string> ips{"127.77.1.1", "127.77.1.2", "127.77.1.3"};
  scan::checkAndProbe(
      ips, scan::ScanLimits{}, [] { return false; },
      [&](std::size_t index, scan::ProbeOutcome outcome) {
        std::lock_guard lock(mutex);
        found[ips[index]] = outcome.status;
      });
  EXPECT_EQ(found["127.77.1.1"], scan::AddressStatus::miner);
  EXPECT_EQ(found["127.77.1.2"], scan::AddressStatus::miner);
  EXPECT_EQ(found["127.77.1.3"], scan::AddressStatus::unreachable);
}

// Attempts whose packets this machine drops before they leave it (as a full
// neighbour table does) run out of time without their address ever
// resolving: the check tries them again more gently before it calls them no
// answer. A miner whose packets get through on a later try is found; one
// that never gets through is no answer the check says it cannot vouch for;
// a host that resolved but stayed silent is plain no answer.
TEST(Segment, TriesAgainWhatThisMachineMayHaveDropped) {
  auto segment = segmentOrSkip();
  if (!segment) GTEST_SKIP() << "needs root and network namespaces";
  ASSERT_TRUE(segment->addMiners({"127.77.2.1", "127.77.2.2", "127.77.2.3"}));
  auto miners = startMiners(*segment, {"127.77.2.1", "127.77.2.2"});
  // Dropped on their way out of this machine, before any resolution.
  ASSERT_TRUE(
      Segment::scannerSide("iptables -A OUTPUT -p tcp --syn -d 127.77.2.1 -j DROP && "
                           "iptables -A OUTPUT -p tcp --syn -d 127.77.2.2 -j DROP"));
  // Resolves, then drops what reaches it.
  ASSERT_TRUE(segment->minersSide("iptables -A INPUT -p tcp --syn -d 127.77.2.3 -j DROP"));
  std::jthread opener([] {
    std::this_thread::sleep_for(1500ms);  // after the kernel's first resend, at 1 s
    Segment::scannerSide("iptables -D OUTPUT -p tcp --syn -d 127.77.2.1 -j DROP");
  });
  const std::vector<std::string> ips{"127.77.2.1", "127.77.2.2", "127.77.2.3", "127.77.2.4"};
  miner::CheckOptions options;
  options.limit = 2s;
  std::map<std::string, miner::CheckResult> results;
  const auto summary = miner::checkConnections(
      ips, options,
      [&](std::size_t index, miner::CheckResult result) { results[ips[index]] = result; });
  EXPECT_EQ(results["127.77.2.1"], miner::CheckResult::accepted);
  EXPECT_EQ(results["127.77.2.2"], miner::CheckResult::noAnswer);
  EXPECT_EQ(results["127.77.2.3"], miner::CheckResult::noAnswer);
  EXPECT_EQ(results["127.77.2.4"], miner::CheckResult::unreachable);
  EXPECT_EQ(summary.onLink, 4u);
  EXPECT_EQ(summary.unvouched, 1u);
}

}  // namespace
