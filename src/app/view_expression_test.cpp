#include "app/view_expression.hpp"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ViewExpressionTest, WritesAssignmentsAndTranslatedTexts) {
  EXPECT_EQ(assign("dialogVisible", "true"),
            "window.miner_app.$children[0].upgradeComponent.dialogVisible = true");
  EXPECT_EQ(showText("wait_scan"),
            "window.miner_app.$children[0].upgradeComponent.dialog_text = "
            "window.miner_app.$children[0].upgradeComponent.$t('message.wait_scan')");
}

TEST(ViewExpressionTest, OutsideTextsBecomeInertStringLiterals) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"plain.qzv", "\"plain.qzv\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
      {"line\u2028sep\u2029", "\"line\\u2028sep\\u2029\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {"固件 файл", "\"固件 файл\""},
      {std::string("bad\xff\xfe", 5), "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(stringLiteral(c.text), c.literal) << c.text;
}

TEST(ViewExpressionTest, WritesRowsInFieldOrderWithNullForMissingPools) {
  EXPECT_EQ(rowsLiteral({}), "null");
  scan::MinerRow a{"10.0.0.1",   "T1",           "SN\"1",
                   "AA:BB",      "202311171737", {"stratum://a", "stratum://b"},
                   {"w1", "w2"}, "Yes",          "No"};
  scan::MinerRow b{"10.0.0.2", "T2", "", "", "202401010000", {}, {}, "No", "No"};
  EXPECT_EQ(rowsLiteral({a, b}),
            "[{\"ip\":\"10.0.0.1\",\"miner_type\":\"T1\",\"sn\":\"SN\\\"1\",\"mac\":\"AA:BB\","
            "\"version\":\"202311171737\",\"pool\":[\"stratum://a\",\"stratum://b\"],"
            "\"user\":[\"w1\",\"w2\"],\"support_protect\":\"Yes\",\"protect_switch\":\"No\"},"
            "{\"ip\":\"10.0.0.2\",\"miner_type\":\"T2\",\"sn\":\"\",\"mac\":\"\","
            "\"version\":\"202401010000\",\"pool\":null,\"user\":null,"
            "\"support_protect\":\"No\",\"protect_switch\":\"No\"}]");
}

}  // namespace
}  // namespace app
