#include "miner/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <cstdlib>
#include <thread>

#include "fake_miner.hpp"
#include "miner/abandon.hpp"
#include "platform/address.hpp"
#include "platform/error_text.hpp"
#include "process_state.hpp"
#include "scoped_env.hpp"

// Fake miners of these tests live in 127.10.1.0/24 and 127.10.5.0/24; every test has addresses
// of its own so that tests may run in parallel.

namespace miner {
namespace {

using namespace std::chrono_literals;
using fake_miner::AuthMode;
using fake_miner::Behaviour;
using fake_miner::FakeMiners;
using fake_miner::MinerConfig;
using fake_miner::Reply;
using ::testing::StartsWith;
using testing_support::ScopedEnv;

constexpr auto systemInfo = "/cgi-bin/get_system_info.cgi";

MinerConfig digestMiner(std::string address) {
  return fake_miner::defaultMiner(std::move(address));
}

MinerConfig openMiner(std::string address) {
  MinerConfig m = fake_miner::defaultMiner(std::move(address));
  m.auth = AuthMode::none;
  return m;
}

Reply text(std::string body, int status = 200) {
  Reply r;
  r.body = std::move(body);
  r.status = status;
  return r;
}

Result<std::string> getSystemInfo(const std::string& ip, std::chrono::milliseconds limit = 5s) {
  return httpRoundTrip("GET", ip, 80, systemInfo, std::nullopt, limit);
}

TEST(HttpRoundTrip, OneExchangeWithoutAuthorizationAgainstA200) {
  FakeMiners miners({openMiner("127.10.1.1")});
  miners.setReply("127.10.1.1", systemInfo, text(R"({"minertype":"S1"})"));
  auto body = getSystemInfo("127.10.1.1");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, R"({"minertype":"S1"})");

  const auto seen = miners.requests("127.10.1.1");
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, systemInfo);
  EXPECT_EQ(r.header("Host"), "127.10.1.1:80");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  EXPECT_THAT(r.header("User-Agent").value_or(""), StartsWith("libcurl/"));
  EXPECT_FALSE(r.header("Authorization"));
  EXPECT_FALSE(r.header("Content-Length"));
  EXPECT_FALSE(r.header("Content-Type"));
  EXPECT_FALSE(r.header("Transfer-Encoding"));
}

TEST(HttpRoundTrip, TwoExchangesPerCallAgainstAChallenge) {
  FakeMiners miners({digestMiner("127.10.1.2")});
  for (int call = 0; call < 2; ++call) {
    auto body = getSystemInfo("127.10.1.2");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_THAT(*body, StartsWith(R"({"minertype":"Fake S1")"));
  }
  const auto seen = miners.requests("127.10.1.2");
  ASSERT_EQ(seen.size(), 4u) << "each call starts unauthenticated";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].header("Authorization").has_value(), i % 2 == 1) << i;
    EXPECT_EQ(seen[i].authorized, i % 2 == 1) << i;
    EXPECT_EQ(seen[i].header("Host"), "127.10.1.2:80");
  }
  EXPECT_NE(seen[0].connection, seen[1].connection) << "a challenged reply is closed unread";
  EXPECT_EQ(seen[1].connection, seen[2].connection) << "the idle connection is reused";
}

// Every kind of challenge a miner may send, answered and accepted by the
// fake miner's own, separately written check.
TEST(HttpRoundTrip, AnswersEveryKindOfChallenge) {
  struct Variant {
    const char* algorithm;
    bool quoted;
    const char* qop;
    const char* opaque;
  };
  const Variant variants[] = {
      {"MD5", true, "auth", "op"},
      {"MD5", false, "auth", ""},
      {"", true, "auth", ""},
      {"MD5-sess", true, "auth", "op"},
      {"SHA-256", true, "auth", "op"},
      {"SHA-256-sess", true, "auth", ""},
      {"SHA-256", true, "auth-int", ""},
      {"MD5", true, "auth,auth-int", "op"},
      {"MD5", true, "", ""},
      {"SHA-256", true, "auth,auth-conf", "op"},
  };
  std::vector<MinerConfig> configs;
  for (size_t i = 0; i < std::size(variants); ++i) {
    MinerConfig m = digestMiner("127.10.1." + std::to_string(10 + i));
    m.digest.algorithm = variants[i].algorithm;
    m.digest.quoteAlgorithm = variants[i].quoted;
    m.digest.qop = variants[i].qop;
    m.digest.opaque = variants[i].opaque;
    m.readBodyFirst = true;  // so that the first exchange's body is seen
    configs.push_back(m);
  }
  FakeMiners miners(configs);
  for (size_t i = 0; i < std::size(variants); ++i) {
    const std::string ip = "127.10.1." + std::to_string(10 + i);
    SCOPED_TRACE(ip + " algorithm " + variants[i].algorithm + " qop " + variants[i].qop);
    // A body makes auth-int meaningful; the request is otherwise a query's.
    Request request{"POST", "http://" + ip + "/cgi-bin/set_miner_conf.cgi", {}, "body bytes"};
    auto body = digestExchange(request, "root", "wuzo", 5s);
    ASSERT_TRUE(body) << body.error().message;
    const auto seen = miners.requests(ip);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].authorized) << seen[1].header("Authorization").value_or("");
    EXPECT_EQ(seen[1].body, "body bytes");
    EXPECT_EQ(seen[0].body, "body bytes") << "the first exchange carries the whole body too";
    EXPECT_EQ(seen[1].header("Host"), ip) << "no port in the URL, none in Host";
    EXPECT_EQ(*body, R"({"stats":"success","code":"M000","msg":"OK!"})");
  }
}

// A body in pieces reaches the miner as the pieces joined, in both
// exchanges, with one Content-Length; auth-int hashes the joined body, which
// the fake miner checks against the bytes it received. Empty pieces and a
// piece larger than libcurl's read buffer are part of the body.
TEST(DigestExchange, BodyInPiecesArrivesJoined) {
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  const std::vector<std::string_view> pieces = {"head|", "", big, "|tail"};
  const std::string joined = "head|" + big + "|tail";
  const char* qops[] = {"auth", "auth-int"};
  std::vector<MinerConfig> configs;
  for (int i = 0; i < 2; ++i) {
    MinerConfig m = digestMiner("127.91.0." + std::to_string(i + 1));
    m.digest.qop = qops[i];
    m.readBodyFirst = true;  // so that the first exchange's body is seen
    configs.push_back(m);
  }
  FakeMiners miners(configs);
  for (int i = 0; i < 2; ++i) {
    const std::string ip = "127.91.0." + std::to_string(i + 1);
    SCOPED_TRACE(std::string("qop ") + qops[i]);
    Request request{
        "POST", "http://" + ip + "/cgi-bin/set_miner_conf.cgi", {}, std::nullopt, pieces};
    auto body = digestExchange(request, "root", "wuzo", 10s);
    ASSERT_TRUE(body) << body.error().message;
    const auto seen = miners.requests(ip);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].authorized);
    for (const auto& r : seen) {
      EXPECT_TRUE(r.body == joined) << "body of " << r.body.size() << " bytes";
      EXPECT_EQ(r.header("Content-Length"), std::to_string(joined.size()));
      EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt);
    }
  }
}

// A miner may close an idle connection just as the next request goes out on
// it; the body, read from its pieces, is then sent again whole on a fresh
// connection.
TEST(DigestExchange, BodyIsSentAgainWhenAReusedConnectionWasClosed) {
  const std::string big(2 * 1024 * 1024 + 5, 'y');
  const std::vector<std::string_view> pieces = {"head|", big, "|tail"};
  const std::string joined = "head|" + big + "|tail";
  const std::string ip = "127.91.0.3";
  // A miner that reads a challenged body keeps its connection open for reuse.
  MinerConfig m = digestMiner(ip);
  m.readBodyFirst = true;
  FakeMiners miners({m});
  const Request request{
      "POST", "http://" + ip + "/cgi-bin/set_miner_conf.cgi", {}, std::nullopt, pieces};
  // The first call leaves its answered connection idle for the next.
  ASSERT_TRUE(digestExchange(request, "root", "wuzo", 10s));
  miners.clearRequests();
  miners.closeNextReused(ip);

  auto body = digestExchange(request, "root", "wuzo", 10s);
  ASSERT_TRUE(body) << body.error().message;
  const auto seen = miners.requests(ip);
  ASSERT_EQ(seen.size(), 3u) << "the dropped request, then challenge and answer";
  EXPECT_NE(seen[1].connection, seen[0].connection);
  EXPECT_TRUE(seen[2].authorized);
  for (const auto& r : seen) EXPECT_TRUE(r.body == joined) << "body of " << r.body.size() << " bytes";
}

TEST(HttpRoundTrip, ChallengeWithoutHeaderFails) {
  MinerConfig m = digestMiner("127.10.1.30");
  m.auth = AuthMode::noChallenge;
  FakeMiners miners({m});
  auto body = getSystemInfo("127.10.1.30");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message,
            "failed to get WWW-Authenticate header, please check your server configuration");
  EXPECT_EQ(miners.requests("127.10.1.30").size(), 1u);
}

TEST(HttpRoundTrip, RefusedAuthorizationReturnsTheSecond401Body) {
  MinerConfig rejecting = digestMiner("127.10.1.31");
  rejecting.auth = AuthMode::rejectAll;
  MinerConfig otherPassword = digestMiner("127.10.1.32");
  otherPassword.digest.password = "not wuzo";
  MinerConfig wrongChallenge = digestMiner("127.10.1.33");
  wrongChallenge.digest.rawChallenge =
      R"(Digest realm="fake miner", nonce="never issued", qop="auth")";
  FakeMiners miners({rejecting, otherPassword, wrongChallenge});
  for (const char* ip : {"127.10.1.31", "127.10.1.32", "127.10.1.33"}) {
    SCOPED_TRACE(ip);
    auto body = getSystemInfo(ip);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_THAT(*body, StartsWith("<html>\r\n<head><title>401 Unauthorized</title>"));
    EXPECT_EQ(miners.requests(ip).size(), 2u) << "no third exchange";
  }
}

TEST(HttpRoundTrip, UnanswerableChallengeFailsWithoutSecondExchange) {
  MinerConfig m = digestMiner("127.10.1.34");
  m.digest.rawChallenge = R"(Digest realm="r", nonce="n", algorithm="SHA-512-256")";
  FakeMiners miners({m});
  auto body = getSystemInfo("127.10.1.34");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, R"(unsupported digest algorithm "SHA-512-256")");
  EXPECT_EQ(miners.requests("127.10.1.34").size(), 1u);
}

TEST(HttpRoundTrip, StatusIsNeverAnError) {
  FakeMiners miners({openMiner("127.10.1.35")});
  miners.setReply("127.10.1.35", systemInfo, text("<h1>oops</h1>", 500));
  auto failed = getSystemInfo("127.10.1.35");
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(*failed, "<h1>oops</h1>");
  auto missing = httpRoundTrip("GET", "127.10.1.35", 80, "/nowhere", std::nullopt, 5s);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_THAT(*missing, ::testing::HasSubstr("404 Not Found"));
}

TEST(HttpRoundTrip, GzipRepliesAreDecoded) {
  FakeMiners miners({digestMiner("127.10.1.36")});
  Reply zipped = text(R"({"minertype":"zipped"})");
  zipped.gzip = true;
  miners.setReply("127.10.1.36", systemInfo, zipped);
  auto body = getSystemInfo("127.10.1.36");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, R"({"minertype":"zipped"})");
}

// The time limit covers the whole reply: a reply whose header arrives at once
// but whose body does not arrive in time fails, whether the body never comes
// or comes too slowly.
TEST(HttpRoundTrip, BodyLateAfterTheTimeLimitFails) {
  FakeMiners miners(
      {openMiner("127.10.1.40"), openMiner("127.10.1.41"), digestMiner("127.10.1.42")});
  Reply hang = text(R"({"minertype":"late"})");
  hang.behaviour = Behaviour::hangAfterHeaders;
  miners.setReply("127.10.1.40", systemInfo, hang);
  miners.setReply("127.10.1.42", systemInfo, hang);
  Reply drip = text(R"({"minertype":"late"})");
  drip.behaviour = Behaviour::oneBytePerSecond;
  miners.setReply("127.10.1.41", systemInfo, drip);
  for (const char* ip : {"127.10.1.40", "127.10.1.41", "127.10.1.42"}) {
    SCOPED_TRACE(ip);
    const auto start = std::chrono::steady_clock::now();
    auto body = getSystemInfo(ip, 1500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(body);
    // std::regex: GoogleTest's own regular expressions on Windows know no
    // bracket expressions.
    EXPECT_TRUE(std::regex_match(body.error().message,
                                 std::regex(std::string("GET \"http://") + ip +
                                            ":80/cgi-bin/get_system_info.cgi\": Operation timed "
                                            "out after [0-9]+ milliseconds with .* received")))
        << body.error().message;
    EXPECT_GE(took, 1500ms) << "not before its limit";
    // Without the limit the call would wait for good (or a hundred seconds
    // for the dripping reply); a loaded machine may be late by seconds.
    EXPECT_LT(took, 30s);
  }
}

// A thread that gives up its exchanges is not held by a silent miner, in
// any phase: waiting for the challenge, for the answer, or for the rest of
// a body. Without a scope the same exchange waits for its time limit.
TEST(HttpRoundTrip, AnAbandonedExchangeStopsWithinAboutASecond) {
  MinerConfig silent = openMiner("127.10.5.1");
  silent.delay = 60s;
  MinerConfig silentChallenger = digestMiner("127.10.5.2");
  silentChallenger.delay = 60s;
  FakeMiners miners({silent, silentChallenger, openMiner("127.10.5.3")});
  Reply hang = text(R"({"minertype":"late"})");
  hang.behaviour = Behaviour::hangAfterHeaders;
  miners.setReply("127.10.5.3", systemInfo, hang);

  for (const char* ip : {"127.10.5.1", "127.10.5.2", "127.10.5.3"}) {
    SCOPED_TRACE(ip);
    std::atomic<bool> stop{false};
    std::jthread stopper([&stop, &miners, ip] {
      // Given up once the miner holds the request, inside the exchange.
      testing_support::eventually([&] { return !miners.requests(ip).empty(); });
      stop = true;
    });
    AbandonWhen scope([&stop] { return stop.load(); });
    const auto start = std::chrono::steady_clock::now();
    auto body = getSystemInfo(ip, 30s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, std::string("GET \"http://") + ip +
                                        ":80/cgi-bin/get_system_info.cgi\": exchange abandoned");
    EXPECT_EQ(miners.requests(ip).size(), 1u) << "abandoned during the exchange";
    // Half the exchange's own 30 s limit: a loaded machine may be seconds
    // late, and an exchange that was not given up would still take 30 s.
    EXPECT_LT(took, 15s);
  }
}

TEST(HttpRoundTrip, AnAbandonedThreadStartsNoExchange) {
  FakeMiners miners({openMiner("127.10.5.4")});
  {
    AbandonWhen scope([] { return true; });
    EXPECT_FALSE(getSystemInfo("127.10.5.4"));
  }
  EXPECT_TRUE(miners.requests("127.10.5.4").empty());
  // The scope ended with its block: the thread talks to miners again.
  EXPECT_TRUE(getSystemInfo("127.10.5.4"));
}

TEST(HttpRoundTrip, BrokenRepliesFail) {
  struct Case {
    const char* ip;
    Behaviour behaviour;
    const char* error;  // what follows the method and URL
  };
  const Case cases[] = {
      {"127.10.1.43", Behaviour::closeAtOnce, "Empty reply from server"},
      {"127.10.1.44", Behaviour::garbage, "Received HTTP/0.9 when not allowed"},
#ifdef _WIN32
      // wine passes the reset on as an orderly close; real Windows says
      // "Recv failure: Connection was reset".
      {"127.10.1.45", Behaviour::resetMidBody, "transfer closed with 14 bytes remaining to read"},
#else
      {"127.10.1.45", Behaviour::resetMidBody, "Recv failure: Connection reset by peer"},
#endif
      {"127.10.1.46", Behaviour::endlessBody, "reply body longer than 64 MiB"},
  };
  std::vector<MinerConfig> configs;
  for (const Case& c : cases) configs.push_back(openMiner(c.ip));
  FakeMiners miners(configs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    Reply reply = text(R"({"minertype":"broken reply"})");
    reply.behaviour = c.behaviour;
    miners.setReply(c.ip, systemInfo, reply);
    auto body = getSystemInfo(c.ip, 20s);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, std::string("GET \"http://") + c.ip +
                                        ":80/cgi-bin/get_system_info.cgi\": " + c.error);
  }
}

TEST(HttpRoundTrip, LargeReplyBelowTheCapIsRead) {
  FakeMiners miners({openMiner("127.10.1.47")});
  Reply huge;
  huge.behaviour = Behaviour::hugeBody;
  huge.hugeBytes = 50'000'000;
  miners.setReply("127.10.1.47", systemInfo, huge);
  auto body = getSystemInfo("127.10.1.47", 30s);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->size(), 50'000'000u);
}

TEST(HttpRoundTrip, ConnectionRefusedFails) {
  auto body = getSystemInfo("127.10.1.48");
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().message,
              StartsWith("GET \"http://127.10.1.48:80/cgi-bin/get_system_info.cgi\": Failed to "
                         "connect to 127.10.1.48 port 80"));
}

// With a proxy configured every request would reach it; the proxy seeing
// nothing shows that a refused address or URL never left the program.
// The resolver's text for a name it does not know.
std::string unknownName() {
#ifdef _WIN32
  return platform::systemCodeText(11001);  // WSAHOST_NOT_FOUND, in the user's language
#else
  return "Name or service not known";
#endif
}

TEST(HttpRoundTrip, BadAddressFailsBeforeAnyConnection) {
  FakeMiners proxy({openMiner("127.10.1.50")});
  ScopedEnv http("HTTP_PROXY", "http://127.10.1.50:80");
  ScopedEnv no("NO_PROXY", std::nullopt);

  auto body = getSystemInfo("192.168.1.300");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "lookup 192.168.1.300: " + unknownName());

  auto badUrl = httpCall(false, "POST", "root", "wuzo", "http://127.10.1.51:99999/x", "{}");
  ASSERT_FALSE(badUrl);
  EXPECT_EQ(
      badUrl.error().message,
      R"(parse "http://127.10.1.51:99999/x": Port number was not a decimal number between 0 and 65535)");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(AddressCheck, DottedAddressesAndNamesWithAnIPv4Address) {
  EXPECT_TRUE(platform::checkIPv4("127.10.1.49"));
  EXPECT_TRUE(platform::checkIPv4("localhost")) << "from the hosts file";
  for (const char* bad : {"192.168.1.300", "1.2.3.4.5", "", "127.10.1"}) {
    const Status checked = platform::checkIPv4(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, std::string("lookup ") + bad + ": " + unknownName());
  }
}

TEST(HttpRoundTrip, ProxyFromTheEnvironmentWithItsExceptions) {
  MinerConfig proxyConfig = openMiner("127.10.1.52");
  // The proxy answers requests for the miner's absolute URL itself.
  proxyConfig.replies["http://127.10.1.53/cgi-bin/get_system_info.cgi"] = text("via proxy");
  FakeMiners miners({proxyConfig, openMiner("127.10.1.53")});
  miners.setReply("127.10.1.53", systemInfo, text("direct"));
  ScopedEnv http("HTTP_PROXY", "http://127.10.1.52:80");
  {
    ScopedEnv no("NO_PROXY", "127.10.1.99");
    auto body = getSystemInfo("127.10.1.53");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "via proxy");
    const auto seen = miners.requests("127.10.1.52");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Host"), "127.10.1.53:80");
    EXPECT_EQ(seen[0].target, "http://127.10.1.53/cgi-bin/get_system_info.cgi");
  }
  {
    ScopedEnv no("NO_PROXY", "127.10.1.53");
    auto body = getSystemInfo("127.10.1.53");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "direct");
  }
}

TEST(HttpCall, ContentTypeOnlyForUpperCasePost) {
  FakeMiners miners({openMiner("127.10.1.60"), digestMiner("127.10.1.61")});
  const std::string body = R"({"veltrane-user-ip-cat":"1"})";
  auto upper =
      httpCall(false, "POST", "", "", "http://127.10.1.60/cgi-bin/set_miner_conf.cgi", body);
  ASSERT_TRUE(upper) << upper.error().message;
  auto lower =
      httpCall(false, "post", "", "", "http://127.10.1.60/cgi-bin/set_miner_conf.cgi", body);
  ASSERT_TRUE(lower) << lower.error().message;

  const auto seen = miners.requests("127.10.1.60");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method, "post");
  EXPECT_FALSE(seen[1].header("Content-Type"));
  for (const auto& r : seen) {
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_FALSE(r.header("Transfer-Encoding"));
    EXPECT_EQ(r.header("Host"), "127.10.1.60");
  }

  // Without Digest a challenge is just a reply; with Digest it is answered.
  auto plain = httpCall(false, "POST", "root", "wuzo",
                        "http://127.10.1.61/cgi-bin/set_miner_conf.cgi", body);
  ASSERT_TRUE(plain);
  EXPECT_THAT(*plain, StartsWith("<html>"));
  auto digest =
      httpCall(true, "POST", "root", "wuzo", "http://127.10.1.61/cgi-bin/set_miner_conf.cgi", body);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, R"({"stats":"success","code":"M000","msg":"OK!"})");
  EXPECT_EQ(miners.requests("127.10.1.61").size(), 3u);
}

// Many calls from many threads share the idle-connection pool.
TEST(HttpRoundTrip, ConcurrentCallsShareThePool) {
  std::vector<MinerConfig> configs;
  for (int i = 0; i < 8; ++i) configs.push_back(digestMiner("127.10.1." + std::to_string(70 + i)));
  FakeMiners miners(configs);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([t, &failures] {
      for (int k = 0; k < 10; ++k) {
        auto body = getSystemInfo("127.10.1." + std::to_string(70 + (t + k) % 8));
        if (!body || !body->starts_with("{")) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(miners.requests().size(), 16u * 10u * 2u);
}

}  // namespace
}  // namespace miner
