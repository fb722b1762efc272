#include "cli/outcome.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace cli {
namespace {

constexpr Outcome kAll[] = {
    Outcome::success, Outcome::failed,     Outcome::upgraded,        Outcome::unchanged,
    Outcome::notBack, Outcome::notStarted, Outcome::alreadyUpgraded, Outcome::repeated,
    Outcome::unknown, Outcome::cut};

// A journal reads back what it wrote: every outcome's word names that
// outcome alone, and no other text names one.
TEST(Outcome, EveryWordReadsBackAsItsOutcome) {
  std::set<std::string_view> words;
  for (Outcome o : kAll) {
    const std::string_view word = outcomeWord(o);
    SCOPED_TRACE(std::string(word));
    EXPECT_TRUE(words.insert(word).second) << "a word of two outcomes";
    EXPECT_EQ(outcomeNamed(word), o);
    EXPECT_FALSE(summaryWords(o).empty());
  }
  for (std::string_view other : {"", "Success", "not back", "succeeded", "not-back "})
    EXPECT_EQ(outcomeNamed(other), std::nullopt) << other;
}

}  // namespace
}  // namespace cli
