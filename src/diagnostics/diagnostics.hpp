#pragma once
// The program's one output channel for diagnostics. The windowed program has
// no console, so nothing here reaches the operator: these lines are for
// whoever runs norvyn from a shell or collects its output.
//
// The texts that callers pass are fixed where others may match them (log
// readers, launchers): callers keep them as they stand, odd spellings
// included, on purpose.
//
// Each line goes out in one write, so lines of different threads never
// interleave. A failed write (a closed pipe, a full disk) is ignored: a
// diagnostic must never end or stall the program.
//
// Thread-safe.

#include <string_view>

namespace diagnostics {

// `text` and a line end on standard error.
void errorLine(std::string_view text);

// The same, with the local date and time in front ("2026/12/14 14:03:01 ").
void datedErrorLine(std::string_view text);

// `text` and a line end on standard output, flushed at once.
void outputLine(std::string_view text);

}  // namespace diagnostics
