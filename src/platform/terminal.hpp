#pragma once
// The standard streams of a command-line program, which writes UTF-8 text.
// Whether a stream goes to a terminal (an operator watching) or to a file or
// pipe (a script reading), and writing text so that both get it right: a
// file or pipe gets the UTF-8 bytes exactly as written (on Windows no line
// end is rewritten), a Windows console gets the text through its wide API,
// so Chinese names show whatever code page the console has and the console
// is left as it was found. Thread-safe.

#include <cstdio>
#include <string_view>

namespace platform {

bool isTerminal(std::FILE* stream);

// Puts standard output and standard error into binary mode, where the
// C runtime has a text mode (Windows): "\r\n" written stays "\r\n". Call
// once, before anything is written.
void useBinaryStandardStreams();

// Writes `utf8` to `stream` and flushes it.
void writeText(std::FILE* stream, std::string_view utf8);

// While one lives, a mouse selection in the Windows console cannot hold the
// program up: with QuickEdit on, conhost holds every write to the console
// while a selection stands, and an operator who marks a line to copy it
// would stall the run (with its locks). So QuickEdit is turned off, when
// standard output or standard error is the console, and the console's
// input mode is put back as it was when the last one goes, at
// restoreConsoleMode(), or at a console event that ends the process
// without unwinding (Ctrl-C with no handler of the program's own). Only a
// process killed outright leaves it off. Elsewhere nothing happens.
class QuickEditOff {
 public:
  QuickEditOff();
  ~QuickEditOff();
  QuickEditOff(const QuickEditOff&) = delete;
  QuickEditOff& operator=(const QuickEditOff&) = delete;
};

// Puts the console's input mode back now, for a way out that skips
// destructors (std::_Exit). Any thread; once is enough.
void restoreConsoleMode();

}  // namespace platform
