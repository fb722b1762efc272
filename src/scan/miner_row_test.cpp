#include "scan/miner_row.hpp"

#include <gtest/gtest.h>

namespace scan {
namespace {

MinerRow row(std::string ip) {
  MinerRow r;
  r.Ip = std::move(ip);
  return r;
}

std::vector<std::string> ips(const MinerRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Ip);
  return out;
}

TEST(MinerRowTest, SortsByTheAddressDigitsReadAsANumber) {
  MinerRows rows = {row("192.168.1.100"), row("192.168.1.10"), row("192.168.2.5"),
                    row("192.168.1.5"), row("192.168.1.9")};
  sortRows(rows);
  EXPECT_EQ(ips(rows), (std::vector<std::string>{"192.168.1.5", "192.168.1.9", "192.168.2.5",
                                                 "192.168.1.10", "192.168.1.100"}));
}

TEST(MinerRowTest, UnreadableAddressesKeepTheOrderConsistent) {
  MinerRows rows;
  for (int i = 60; i > 0; --i)
    rows.push_back(row(i % 7 == 0 ? "x" : "10.0.0." + std::to_string(i)));
  sortRows(rows);
  std::size_t firstNumber = 0;
  while (firstNumber < rows.size() && rows[firstNumber].Ip == "x") ++firstNumber;
  EXPECT_EQ(firstNumber, 8u);
  for (std::size_t i = firstNumber + 1; i < rows.size(); ++i) {
    EXPECT_FALSE(rowLess(rows[i], rows[i - 1])) << rows[i].Ip;
  }
}

TEST(MinerRowTest, WritesPlainJsonInFieldOrderWithNullForMissingPools) {
  EXPECT_EQ(writeRows({}), "[]");
  MinerRow a{"10.0.0.1",      "</script>&", "SN\"1", "AA:BB", "202311171737",
             {"stratum://a"}, {"w1"},       "Yes",   "No"};
  MinerRow b{"10.0.0.2", "T2", std::string("bad\xff", 4), "", "202401010000", {}, {}, "No", "No"};
  EXPECT_EQ(writeRows({a, b}),
            "[{\"ip\":\"10.0.0.1\",\"miner_type\":\"</script>&\",\"sn\":\"SN\\\"1\","
            "\"mac\":\"AA:BB\",\"version\":\"202311171737\",\"pool\":[\"stratum://a\"],"
            "\"user\":[\"w1\"],\"support_protect\":\"Yes\",\"protect_switch\":\"No\"},"
            "{\"ip\":\"10.0.0.2\",\"miner_type\":\"T2\",\"sn\":\"bad\xEF\xBF\xBD\",\"mac\":\"\","
            "\"version\":\"202401010000\",\"pool\":null,\"user\":null,"
            "\"support_protect\":\"No\",\"protect_switch\":\"No\"}]");
  // A writer of the caller's sees each row's object.
  EXPECT_EQ(
      writeRows({a, b},
                [](const nlohmann::ordered_json& row) { return row["ip"].get<std::string>(); }),
      "[10.0.0.1,10.0.0.2]");
}

}  // namespace
}  // namespace scan
