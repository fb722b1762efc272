// When the fake miner challenges an upload: from the request's header alone,
// closing before the body is read (as lighttpd does), or, when asked, only
// after reading the whole body. Addresses: 127.89.0.0/24.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fake_miner.hpp"
#include "miner/upgrade.hpp"

namespace {

// Sends `head` (a request's header only, announcing a body that never comes)
// and returns everything the server sends until it closes.
std::string answerToHeaderAlone(const std::string& ip, const std::string& head) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A bound, not a measure: a miner waiting for the body ends the test.
  const timeval patience{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

TEST(FakeMinerChallenge, UploadChallengedBeforeOrAfterItsBody) {
  const std::string image = "\xAB" + std::string(8 * 1024 * 1024, 'c');
  struct Case {
    std::string ip;
    bool readBodyFirst;
    bool challengedBodyRead;
  };
  const std::vector<Case> cases = {{"127.89.0.1", false, false}, {"127.89.0.2", true, true}};
  std::vector<fake_miner::MinerConfig> configs;
  for (const Case& c : cases) {
    configs.push_back(fake_miner::defaultMiner(c.ip));
    configs.back().readBodyFirst = c.readBodyFirst;
  }
  fake_miner::Options options;
  options.keepBodies = false;
  fake_miner::FakeMiners miners(configs, options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    // The client copes with both: the upload goes through.
    ASSERT_TRUE(miner::sendImage(miner::Configuration::keep, c.ip, "fw.qzv", image));
    const auto seen = miners.requests(c.ip);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].authorized);
    EXPECT_EQ(seen[0].bodySize > 0, c.challengedBodyRead) << seen[0].bodySize;
    EXPECT_TRUE(seen[1].authorized);
    ASSERT_TRUE(seen[1].form);
    EXPECT_EQ(seen[1].form->size, image.size());
  }
}

// Without a body sent at all, the lighttpd-like miner still answers: its 401
// needs only the header, and it ends the connection after it.
TEST(FakeMinerChallenge, AnswersFromTheHeaderAlone) {
  auto lighttpdLike = fake_miner::defaultMiner("127.89.0.10");
  auto auth = fake_miner::defaultMiner("127.89.0.11");
  auth.auth = fake_miner::AuthMode::noChallenge;
  fake_miner::FakeMiners miners({lighttpdLike, auth});
  const std::string post =
      "POST /cgi-bin/upgrade.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\n";
  struct Case {
    std::string ip;
    std::string extraHeader;
    bool challenge;  // a WWW-Authenticate header expected
  };
  const std::vector<Case> cases = {
      {"127.89.0.10", "", true},
      {"127.89.0.10",
       "Authorization: Digest username=\"root\", realm=\"fake miner\", nonce=\"n\", "
       "uri=\"/cgi-bin/upgrade.cgi\", response=\"00000000000000000000000000000000\"\r\n",
       true},
      {"127.89.0.11", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.extraHeader);
    const std::string answer = answerToHeaderAlone(c.ip, post + c.extraHeader + "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 ")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("WWW-Authenticate: Digest ") != std::string::npos, c.challenge)
        << answer;
  }
  EXPECT_EQ(miners.requests().size(), cases.size());
}

}  // namespace
