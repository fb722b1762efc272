#pragma once
// How a miner's course in a batch upgrade ended, with the one spelling of
// each outcome: the word of the result lines, which the journal also writes
// and reads back, and the words of the summary line. Scripts and earlier
// journals hold these words: they never change.

#include <optional>
#include <string_view>

namespace cli {

enum class Outcome {
  success,
  failed,
  upgraded,
  unchanged,
  notBack,
  notStarted,
  alreadyUpgraded,
  repeated,  // the same miner (MAC and serial) met again at another address in this run
  unknown,   // not identified where the journal has a miner
  cut,       // in flight when a second interrupt ended the program
};

// The outcome's word in the result lines and the journal ("not-back").
std::string_view outcomeWord(Outcome outcome);

// The outcome of `word`, nothing for a word no outcome has.
std::optional<Outcome> outcomeNamed(std::string_view word);

// The outcome as the summary line counts it ("not back", "succeeded").
std::string_view summaryWords(Outcome outcome);

// True for the outcomes that count as a succeeded miner: "success" without
// verification, "upgraded" with it, "already-upgraded" (by an earlier run,
// says the journal) and "repeated" (the miner's course at its first
// address counts).
bool succeeded(Outcome outcome);

// True for the outcomes of a miner that was tried and failed: those count
// towards --max-failures. Miners never started, cut or not identified say
// nothing of the firmware.
bool failedTry(Outcome outcome);

}  // namespace cli
