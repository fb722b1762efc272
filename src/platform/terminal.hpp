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

}  // namespace platform
