#include "cli/run_control.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

using Interrupt = RunControl::Interrupt;

// Ctrl-C lets the uploads under way finish, and a second one cuts them; the
// console's close, log-off and shut-down cut them at once, as Windows ends
// the process seconds later whatever it does. A stop of the run's own (the
// pilot, --max-failures) counts as the first request.
TEST(RunControlTest, WhichRequestEndsTheRunAtOnce) {
  struct Request {
    std::string reason;
    bool atOnce;
  };
  const struct {
    const char* name;
    std::vector<Request> requests;
    std::vector<Interrupt> answers;
    bool ownStopFirst;
  } cases[] = {
      {"one interrupt", {{"interrupted", false}}, {Interrupt::stop}, false},
      {"two interrupts",
       {{"interrupted", false}, {"interrupted", false}},
       {Interrupt::stop, Interrupt::endNow},
       false},
      {"the console closed", {{"closed", true}}, {Interrupt::endNow}, false},
      {"an interrupt, then the console closed",
       {{"interrupted", false}, {"closed", true}},
       {Interrupt::stop, Interrupt::endNow},
       false},
      {"an interrupt after --max-failures stopped the run",
       {{"interrupted", false}},
       {Interrupt::endNow},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunControl control;
    const std::string first = c.ownStopFirst ? "3 miners failed" : c.requests.front().reason;
    if (c.ownStopFirst) {
      ASSERT_TRUE(control.stop(first));
    }
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(control.interrupt(c.requests[i].reason, c.requests[i].atOnce), c.answers[i]) << i;
      EXPECT_TRUE(control.stopping());
      // No upload starts after any of them.
      EXPECT_FALSE(control.beginUpload("10.0.0.1", {}));
    }
    EXPECT_EQ(control.reason(), first) << "the first reason given is the one reported";
  }
}

}  // namespace
}  // namespace cli
