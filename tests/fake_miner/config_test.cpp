// The standalone fake miner's config file. Parsed only, nothing listens:
// addresses 127.70.9.0/24.

#include "config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fake_miner {
namespace {

std::string reply(const std::string& replyJson) {
  const auto miners =
      minersFromJson(R"({"miners":[{"address":"127.70.9.1","replies":{"/x":)" + replyJson + "}}]}");
  return miners.at(0).replies.at("/x").body;
}

TEST(FakeMinerConfig, BodiesAsTextJsonOrBytes) {
  EXPECT_EQ(reply(R"("ip {ip}, last {last}")"), "ip 127.70.9.1, last 1");
  EXPECT_EQ(reply(R"({"body":"<html>{ip}</html>"})"), "<html>127.70.9.1</html>");
  EXPECT_EQ(reply(R"({"json":{"a":"{last}"}})"), R"({"a":"1"})");
  // Bytes that are not UTF-8 ("矿机" in GBK), sent as written.
  EXPECT_EQ(reply(R"({"bodyHex":"BFf3bbFA7b69707d"})"), "\xBF\xF3\xBB\xFA{ip}");
  EXPECT_EQ(reply(R"({"bodyHex":""})"), "");

  for (const char* wrong : {"abc", "zz", "0g"}) {
    SCOPED_TRACE(wrong);
    try {
      reply(std::string(R"({"bodyHex":")") + wrong + "\"}");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("fake miner config: bodyHex is not hexadecimal: ") + wrong);
    }
  }
}

}  // namespace
}  // namespace fake_miner
