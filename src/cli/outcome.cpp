#include "cli/outcome.hpp"

#include <array>

namespace cli {
namespace {

struct Spelling {
  Outcome outcome;
  std::string_view word;     // result lines and journal
  std::string_view summary;  // summary line
};

constexpr std::array<Spelling, 10> kSpellings = {{
    {Outcome::success, "success", "succeeded"},
    {Outcome::failed, "failed", "failed"},
    {Outcome::upgraded, "upgraded", "upgraded"},
    {Outcome::unchanged, "unchanged", "unchanged"},
    {Outcome::notBack, "not-back", "not back"},
    {Outcome::notStarted, "not-started", "not started"},
    {Outcome::alreadyUpgraded, "already-upgraded", "already upgraded"},
    {Outcome::repeated, "repeated", "repeated"},
    {Outcome::unknown, "unknown", "unknown"},
    {Outcome::cut, "cut", "cut"},
}};

const Spelling& spelling(Outcome outcome) {
  for (const Spelling& s : kSpellings) {
    if (s.outcome == outcome) return s;
  }
  return kSpellings[1];  // failed
}

}  // namespace

std::string_view outcomeWord(Outcome outcome) { return spelling(outcome).word; }

std::string_view summaryWords(Outcome outcome) { return spelling(outcome).summary; }

std::optional<Outcome> outcomeNamed(std::string_view word) {
  for (const Spelling& s : kSpellings) {
    if (s.word == word) return s.outcome;
  }
  return std::nullopt;
}

bool succeeded(Outcome outcome) {
  return outcome == Outcome::success || outcome == Outcome::upgraded ||
         outcome == Outcome::alreadyUpgraded || outcome == Outcome::repeated;
}

bool failedTry(Outcome outcome) {
  return !succeeded(outcome) && outcome != Outcome::notStarted && outcome != Outcome::unknown &&
         outcome != Outcome::cut;
}

}  // namespace cli
