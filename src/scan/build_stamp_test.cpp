#include "scan/build_stamp.hpp"

#include <gtest/gtest.h>

namespace scan {
namespace {

TEST(BuildStampTest, ReadsTheMinersBuildTime) {
  struct Case {
    std::string text;
    std::optional<std::string> stamp;
  };
  const Case cases[] = {
      {"Fri Nov 17 17:37:49 CST 2023", "202311171737"},
      {"Tue Nov  7 09:05:00 UTC 2023", "202311070905"},
      {"Tue Nov 7 9:05:00 UTC 2023", "202311070905"},
      {"Mon Jan 01 00:00:00 CEST 2024", "202401010000"},
      {"Thu Feb 29 23:59:59 CST 2024", "202402292359"},
      {"Sun Dec 31 12:30:00 AKST 1999", "199912311230"},
      // The weekday is not compared with the date.
      {"Mon Nov 17 17:37:49 CST 2023", "202311171737"},
      {"Fri Nov   17   17:37:49   CST   2023", "202311171737"},
      // Texts that do not read.
      {"2023-11-17 17:37:49", std::nullopt},
      {"", std::nullopt},
      {"Fri Nov 17 17:37:49 CST 2023 ", std::nullopt},
      {" Fri Nov 17 17:37:49 CST 2023", std::nullopt},
      {"Fri Nov 17 17:37:49 CST 2023 extra", std::nullopt},
      {"Fri Nov 17 17:37:49 2023", std::nullopt},
      {"Fri Nov 17 17:37:49 cst 2023", std::nullopt},
      {"Fri Nov 17 17:37:49 CSTX 2023", std::nullopt},
      {"Fri Nov 17 17:37:49 CST 23", std::nullopt},
      {"Fri Nov 17 17:37:49 CST 20233", std::nullopt},
      {"Fri Nov 17 24:00:00 CST 2023", std::nullopt},
      {"Fri Nov 17 17:60:00 CST 2023", std::nullopt},
      {"Fri Nov 17 17:37:60 CST 2023", std::nullopt},
      {"Fri Nov 17 17:7:49 CST 2023", std::nullopt},
      {"Fri Nov 17 17:37 CST 2023", std::nullopt},
      {"Fri Nov 117 17:37:49 CST 2023", std::nullopt},
      {"Fri Nov 0 17:37:49 CST 2023", std::nullopt},
      {"Fri Nov 31 17:37:49 CST 2023", std::nullopt},
      {"Wed Feb 29 17:37:49 CST 2023", std::nullopt},
      {"Fri Nox 17 17:37:49 CST 2023", std::nullopt},
      {"Fry Nov 17 17:37:49 CST 2023", std::nullopt},
      {"Fri\tNov 17 17:37:49 CST 2023", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(firmwareStamp(c.text), c.stamp) << "'" << c.text << "'";
}

}  // namespace
}  // namespace scan
