#include "scan/probe.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_miner.hpp"

namespace scan {
namespace {

using fake_miner::Reply;

const std::string kHtml = "<html><body>404 Not Found</body></html>";

TEST(ProbeTest, BuildsTheRowFromTheThreeQueries) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.90.0.1")});
  auto row = probeMiner("127.90.0.1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Ip, "127.90.0.1");
  EXPECT_EQ(row->Ty, "Fake S1");
  EXPECT_EQ(row->Sn, "FAKE1");
  EXPECT_EQ(row->Mac, "02:00:00:00:00:01");
  EXPECT_EQ(row->Ver, "202311171737");
  EXPECT_EQ(row->Url, (std::vector<std::string>{"stratum+tcp://pool.invalid:3333",
                                                "stratum+tcp://backup.invalid:3333"}));
  EXPECT_EQ(row->User, (std::vector<std::string>{"farm.1", "farm.1b"}));
  EXPECT_EQ(row->SupportProtected, "Yes");
  EXPECT_EQ(row->EnableProtected, "Yes");
}

// Connections of this machine's to `address`:80 that are still open
// (established), from /proc/net/tcp, where 127.90.0.2:80 reads 025A007F:0050.
int openConnectionsTo(const std::string& address) {
  unsigned a, b, c, d;
  std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  char remote[16];
  std::snprintf(remote, sizeof remote, "%02X%02X%02X%02X:0050", d, c, b, a);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  int open = 0;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && state == "01") ++open;
  }
  return open;
}

// A probe keeps nothing open to the address it probed: an idle connection
// would keep the host in the system's neighbour table, which a scan of a
// large segment needs the room of.
TEST(ProbeTest, KeepsNoConnectionOpenAfterwards) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.90.0.2")});
  ASSERT_TRUE(probeMiner("127.90.0.2"));
  EXPECT_EQ(openConnectionsTo("127.90.0.2"), 0);
}

TEST(ProbeTest, ProtectionColumnsFollowTheStatusWord) {
  struct Case {
    std::string reply;
    std::string support, enabled;
  };
  const std::vector<Case> cases = {
      {R"({"status":"success"})", "Yes", "Yes"},
      {R"({"status":"error"})", "No", "No"},
      {R"({"status":""})", "Yes", "No"},
      {R"({"status":"Success"})", "Yes", "No"},
      {kHtml, "No", "No"},
  };
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.90.1.1")});
  for (const Case& c : cases) {
    miners.setReply("127.90.1.1", "/cgi-bin/pool_protect.cgi", Reply{.body = c.reply});
    auto row = probeMiner("127.90.1.1");
    ASSERT_TRUE(row) << c.reply;
    EXPECT_EQ(row->SupportProtected, c.support) << c.reply;
    EXPECT_EQ(row->EnableProtected, c.enabled) << c.reply;
  }
}

TEST(ProbeTest, GivesNoRowWithoutSystemInformationPoolsOrAReadableBuildTime) {
  struct Case {
    std::string path, reply;
  };
  const std::vector<Case> cases = {
      {"/cgi-bin/get_system_info.cgi", kHtml},
      {"/cgi-bin/get_miner_conf.cgi", kHtml},
      {"/cgi-bin/get_system_info.cgi", R"({"system_filesystem_version":"2023-11-17 17:37:49"})"},
      {"/cgi-bin/get_system_info.cgi", R"({"minertype":5})"},
  };
  for (const Case& c : cases) {
    auto m = fake_miner::defaultMiner("127.90.2.1");
    m.replies[c.path] = Reply{.body = c.reply};
    fake_miner::FakeMiners miners({m});
    EXPECT_FALSE(probeMiner("127.90.2.1")) << c.path << " " << c.reply;
  }
  // Nobody listening there at all.
  EXPECT_FALSE(probeMiner("127.90.2.2"));
}

}  // namespace
}  // namespace scan
