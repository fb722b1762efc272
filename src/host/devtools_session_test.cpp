#include "host/devtools_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "memory_channel.hpp"

namespace host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::MemoryChannel;

class DevToolsSessionTest : public ::testing::Test {
 protected:
  DevToolsSessionTest() {
    auto channel = std::make_unique<MemoryChannel>();
    channel_ = channel.get();
    session_ = std::make_unique<DevToolsSession>(
        std::move(channel),
        [this](const DevToolsSession::Event& event) { events_.push_back(event); }, "gone");
    session_->start();
  }

  // What the session sent last, parsed.
  json lastSent() const { return json::parse(channel_->sent().back()); }

  static std::string fromTarget(const std::string& sessionId, const json& inner) {
    return json{{"method", "Target.receivedMessageFromTarget"},
                {"params", {{"sessionId", sessionId}, {"message", inner.dump()}}}}
        .dump();
  }

  MemoryChannel* channel_;
  std::unique_ptr<DevToolsSession> session_;
  std::vector<DevToolsSession::Event> events_;
};

TEST_F(DevToolsSessionTest, BrowserCommandsAreAnsweredByTheirId) {
  auto first = session_->send("Target.setDiscoverTargets", {{"discover", true}}, {}, 0);
  auto second = session_->send("Browser.getVersion", json::object());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 0);
  EXPECT_EQ(second->id, 2);  // the counter starts after the two fixed ids
  EXPECT_EQ(lastSent(),
            (json{{"id", 2}, {"method", "Browser.getVersion"}, {"params", json::object()}}));
  // Answers in either order, each to its own waiter.
  channel_->deliver(R"({"id":2,"result":{"product":"x"}})");
  channel_->deliver(R"({"id":0,"error":{"message":"no"}})");
  EXPECT_EQ(resultOf(*session_->await(*second, 1s))->at("product"), "x");
  EXPECT_EQ(resultOf(*session_->await(*first, 1s)).error().message, "no");
}

TEST_F(DevToolsSessionTest, TargetCommandsAreWrappedAndAnsweredFromInside) {
  auto evaluated = session_->send("Runtime.evaluate", {{"expression", "1"}}, "S1");
  ASSERT_TRUE(evaluated);
  json sent = lastSent();
  EXPECT_EQ(sent["id"], evaluated->id);
  EXPECT_EQ(sent["method"], "Target.sendMessageToTarget");
  EXPECT_EQ(sent["params"]["sessionId"], "S1");
  EXPECT_EQ(json::parse(sent["params"]["message"].get<std::string>()),
            (json{{"id", evaluated->id},
                  {"method", "Runtime.evaluate"},
                  {"params", {{"expression", "1"}}}}));

  // The browser's own answer to the wrapping is no answer to the command...
  channel_->deliver(json{{"id", evaluated->id}, {"result", json::object()}}.dump());
  EXPECT_EQ(evaluated->answer.wait_for(50ms), std::future_status::timeout);
  // ...the inner one is.
  channel_->deliver(fromTarget("S1", {{"id", evaluated->id}, {"result", {{"v", 1}}}}));
  EXPECT_EQ(resultOf(*session_->await(*evaluated, 1s))->at("v"), 1);

  // An error to the wrapping means no inner answer will come.
  auto lost = session_->send("Page.enable", json::object(), "S9");
  channel_->deliver(
      json{{"id", lost->id}, {"error", {{"message", "No session with given id"}}}}.dump());
  EXPECT_EQ(resultOf(*session_->await(*lost, 1s)).error().message, "No session with given id");
}

TEST_F(DevToolsSessionTest, AnAnswerReadWithoutItsValueKeepsAllElse) {
  using Answer = DevToolsSession::Answer;
  const json value = json::array({{{"ip", "127.0.0.1"}, {"pool", {"a", "b"}}}});
  auto pushed =
      session_->send("Runtime.evaluate", {{"expression", "x"}}, "S1", {}, Answer::withoutValue);
  auto read = session_->send("Runtime.evaluate", {{"expression", "x"}}, "S1");
  auto thrown =
      session_->send("Runtime.evaluate", {{"expression", "x"}}, "S1", {}, Answer::withoutValue);
  ASSERT_TRUE(pushed && read && thrown);
  auto answer = [&](std::int64_t id, json result) {
    channel_->deliver(fromTarget("S1", {{"id", id}, {"result", std::move(result)}}));
  };
  answer(pushed->id, {{"result", {{"type", "object"}, {"value", value}}}});
  answer(read->id, {{"result", {{"type", "object"}, {"value", value}}}});
  answer(thrown->id, {{"result", {{"type", "object"}, {"value", value}}},
                      {"exceptionDetails", {{"text", "Uncaught"}, {"value", 1}}}});

  EXPECT_EQ(*resultOf(*session_->await(*pushed, 1s)), (json{{"result", {{"type", "object"}}}}));
  EXPECT_EQ(resultOf(*session_->await(*read, 1s))->at("result").at("value"), value);
  // Only the evaluation's value goes; the exception's details stay whole.
  json details = resultOf(*session_->await(*thrown, 1s))->at("exceptionDetails");
  EXPECT_EQ(details, (json{{"text", "Uncaught"}, {"value", 1}}));
}

TEST_F(DevToolsSessionTest, EventsCarryTheirSessionAndRawText) {
  const std::string inner = R"({"method":"Runtime.consoleAPICalled","params":{"type":"log"}})";
  channel_->deliver(R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page"}}})");
  channel_->deliver(json{{"method", "Target.receivedMessageFromTarget"},
                         {"params", {{"sessionId", "S1"}, {"message", inner}}}}
                        .dump());
  // Messages of unexpected shapes are dropped, members of the wrong type
  // among them (the first such one was a fuzz finding that ended the program).
  for (const char* odd :
       {"[]", "not json", R"({"method":"X","params":7})",
        R"({"method":"Target.receivedMessageFromTarget","params":{"message":"{"}})",
        R"({"method":{"name":"ru]}","executionCgntextId":0}})",
        R"({"method":"Target.receivedMessageFromTarget","params":{"sessionId":5,"message":"{}"}})",
        R"({"method":"Target.receivedMessageFromTarget","params":{"sessionId":"S1","message":7}})",
        R"({"method":"Target.receivedMessageFromTarget","params":{"sessionId":"S1","message":"{\"method\":[]}"}})"}) {
    channel_->deliver(odd);
  }
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].method, "Target.targetCreated");
  EXPECT_EQ(events_[0].sessionId, "");
  EXPECT_EQ(events_[1].method, "Runtime.consoleAPICalled");
  EXPECT_EQ(events_[1].sessionId, "S1");
  EXPECT_EQ(events_[1].params, (json{{"type", "log"}}));
  EXPECT_EQ(events_[1].raw, inner);
}

TEST_F(DevToolsSessionTest, FailingASessionLeavesTheOthersWaiting) {
  auto page = session_->send("Runtime.evaluate", json::object(), "S1");
  auto browser = session_->send("Browser.getVersion", json::object());
  session_->failSession("S1", "the page crashed");
  EXPECT_EQ(session_->await(*page, 1s).error().message, "the page crashed");
  EXPECT_EQ(browser->answer.wait_for(20ms), std::future_status::timeout);
  // The channel still works.
  channel_->deliver(json{{"id", browser->id}, {"result", json::object()}}.dump());
  EXPECT_TRUE(session_->await(*browser, 1s));
}

TEST_F(DevToolsSessionTest, TheChannelEndingFailsEveryCommandNowAndLater) {
  auto waiting = session_->send("Runtime.evaluate", json::object(), "S1");
  channel_->endNow();
  EXPECT_EQ(session_->await(*waiting, 0ms).error().message, "gone");
  EXPECT_EQ(session_->send("Page.enable", json::object(), "S1").error().message, "gone");
}

TEST_F(DevToolsSessionTest, ALimitThatRunsOutForgetsTheCommand) {
  auto late = session_->send("Browser.getVersion", json::object());
  EXPECT_EQ(session_->await(*late, 20ms).error().message,
            "no answer from the browser to Browser.getVersion within 20 ms");
  // Its late answer goes nowhere, and later commands are answered as usual.
  channel_->deliver(json{{"id", late->id}, {"result", json::object()}}.dump());
  auto next = session_->send("Browser.getVersion", json::object());
  channel_->deliver(json{{"id", next->id}, {"result", json::object()}}.dump());
  EXPECT_TRUE(session_->await(*next, 1s));
}

}  // namespace
}  // namespace host
