#include "host/page_call.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

using nlohmann::json;

struct Seen {
  int runs = 0;
  std::vector<std::string> ips;
  std::string name;
  bool first = false;
  bool second = false;
};

PageCall upgradeLike(Seen& seen) {
  return makePageCall(std::function<void(std::vector<std::string>, const std::string&, bool, bool)>(
      [&seen](std::vector<std::string> ips, const std::string& name, bool first, bool second) {
        ++seen.runs;
        seen.ips = std::move(ips);
        seen.name = name;
        seen.first = first;
        seen.second = second;
      }));
}

TEST(PageCallTest, DecodesEachArgumentIntoItsParameter) {
  Seen seen;
  auto call = upgradeLike(seen);
  ASSERT_TRUE(call(json::parse(R"([["10.0.0.1","10.0.0.2"], "fw \"x\"\\y.qzv", true, false])")
                       .get<std::vector<json>>()));
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(seen.name, "fw \"x\"\\y.qzv");
  EXPECT_TRUE(seen.first);
  EXPECT_FALSE(seen.second);
}

TEST(PageCallTest, NullLeavesTheEmptyValue) {
  Seen seen;
  seen.name = "stale";
  auto call = upgradeLike(seen);
  ASSERT_TRUE(call({nullptr, nullptr, nullptr, true}));
  EXPECT_EQ(seen.runs, 1);
  EXPECT_TRUE(seen.ips.empty());
  EXPECT_EQ(seen.name, "");
  EXPECT_FALSE(seen.first);
  EXPECT_TRUE(seen.second);
}

TEST(PageCallTest, RefusedCallsDoNotRunTheHandler) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"([])", "function arguments mismatch"},
      {R"([[], "f", true])", "function arguments mismatch"},
      {R"([[], "f", true, false, 1])", "function arguments mismatch"},
      {R"([[], 7, true, false])",
       "[json.exception.type_error.302] type must be string, but is number"},
      {R"([["a", 1], "f", true, false])",
       "[json.exception.type_error.302] type must be string, but is number"},
      {R"(["a", "f", true, false])",
       "[json.exception.type_error.302] type must be array, but is string"},
      {R"([[], "f", "yes", false])",
       "[json.exception.type_error.302] type must be boolean, but is string"},
      {R"([[], {}, true, 1])",
       "[json.exception.type_error.302] type must be string, but is object"},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto result = upgradeLike(seen)(json::parse(c.args).get<std::vector<json>>());
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error().message, c.error) << c.args;
    EXPECT_EQ(seen.runs, 0) << c.args;
  }
}

TEST(PageCallTest, NoParametersTakeNoArguments) {
  int runs = 0;
  auto call = makePageCall(std::function<void()>([&] { ++runs; }));
  EXPECT_TRUE(call({}));
  EXPECT_EQ(call({1}).error().message, "function arguments mismatch");
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace host
