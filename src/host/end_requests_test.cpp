#include "host/end_requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace host {
namespace {

TEST(EndRequests, GoWhereTheProgramStands) {
  {
    SCOPED_TRACE("while starting: the start is stopped");
    EndRequests ends;
    int closed = 0;
    ends.request();
    EXPECT_TRUE(ends.startToken().stop_requested());
    SCOPED_TRACE("and the window the start still opened is closed at once");
    ends.windowOpen([&closed] { ++closed; });
    EXPECT_EQ(closed, 1);
  }
  {
    SCOPED_TRACE("window open: it is closed, the start token untouched");
    EndRequests ends;
    int closed = 0;
    ends.windowOpen([&closed] { ++closed; });
    ends.request();
    ends.request();
    EXPECT_EQ(closed, 2);
    EXPECT_FALSE(ends.startToken().stop_requested());
  }
  {
    SCOPED_TRACE("leaving: nothing happens");
    EndRequests ends;
    int closed = 0;
    ends.windowOpen([&closed] { ++closed; });
    ends.leaving();
    ends.request();
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(ends.startToken().stop_requested());
  }
}

// Requests keep coming while the window is destroyed right after leaving():
// none may reach the destroyed window (the sanitizer builds catch a late
// one as a use after free; here the count shows it).
TEST(EndRequests, NoneReachesAWindowDestroyedAfterLeaving) {
  for (int round = 0; round < 200; ++round) {
    EndRequests ends;
    auto window = std::make_unique<std::atomic<int>>(0);
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    ends.windowOpen([&window, &destroyed, &late] {
      if (destroyed) {
        ++late;
        return;
      }
      ++*window;
    });
    std::jthread requester([&ends](std::stop_token stop) {
      while (!stop.stop_requested()) ends.request();
    });
    ends.leaving();
    destroyed = true;
    window.reset();
    requester.request_stop();
    requester.join();
    EXPECT_EQ(late, 0);
  }
}

}  // namespace
}  // namespace host
