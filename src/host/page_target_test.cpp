#include "host/page_target.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

using nlohmann::json;

TEST(PageTarget, OnlyThePageShowingTheAppsAddress) {
  const std::string data = "data:text/html,<html></html>";
  const std::string server = "http://127.0.0.1:41234";
  const struct {
    json info;
    std::string app;
    bool expected;
  } cases[] = {
      {{{"type", "page"}, {"url", data}, {"targetId", "A"}}, data, true},
      {{{"type", "page"}, {"url", "edge://welcome/"}}, data, false},
      {{{"type", "page"}, {"url", "chrome://newtab/"}}, data, false},
      {{{"type", "page"}, {"url", "about:blank"}}, data, false},
      {{{"type", "service_worker"}, {"url", data}}, data, false},
      {{{"url", data}}, data, false},
      {{{"type", "page"}, {"url", server + "/"}}, server, true},
      {{{"type", "page"}, {"url", server}}, server, true},
      {{{"type", "page"}, {"url", server + "/x"}}, server, false},
      {{{"type", "page"}, {"url", "http://127.0.0.1:4123/"}}, server, false},
      {{{"type", "page"}, {"url", 7}}, data, false},
      {json::array(), data, false},
  };
  for (const auto& c : cases) {
    bool got = false;
    try {
      got = isAppPageTarget(c.info, c.app);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.info.dump() << " threw " << e.what();
    }
    EXPECT_EQ(got, c.expected) << c.info.dump() << " for " << c.app;
  }
}

}  // namespace
}  // namespace host
