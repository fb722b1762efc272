#pragma once
// The program's one output channel for diagnostics. The windowed program has
// no console on Windows, so what it writes to its standard streams reaches
// nobody there: every line written here can therefore also go, dated, to a
// log file (startRunLog for the window, startLog for norvyn-cli's --log).
//
// The texts that callers pass are fixed where others may match them (log
// readers, launchers): callers keep them as they stand, odd spellings
// included, on purpose.
//
// The streams are written as platform/terminal.hpp writes them: a Windows
// console gets each line through its wide API, so Chinese shows as itself
// whatever the console's code page.
//
// Each line goes out in one write, so lines of different threads never
// interleave, in the streams or in the log. A failed write (a closed pipe, a
// full disk) never ends or stalls the program: a stream's error is ignored,
// and a log that cannot be opened or written costs one line on standard
// error for the whole run, after which the run goes on without its log.
//
// Thread-safe.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace diagnostics {

// `text` and a line end on standard error.
void errorLine(std::string_view text);

// The same, with the local date and time in front ("2026/12/14 14:03:01 ").
void datedErrorLine(std::string_view text);

// `text` and a line end on standard output, flushed at once.
void outputLine(std::string_view text);

// `text` exactly as it stands on `stream`, flushed; each of its lines also
// goes to the log. For output that has a form of its own (tables, rows).
void write(std::FILE* stream, std::string_view text);

// Each line of `text` to the log alone, for output written to its stream
// some other way.
void log(std::string_view text);

// How many runs keep their log: the newest, this one included.
inline constexpr std::size_t kKeptRunLogs = 20;

// Starts this run's log: a new file in `folder` (made when missing) named
// "norvyn-YYYYMMDD-HHMMSS-PID.log" for the start's local time and the
// process, then removes the oldest such files beyond the last kKeptRunLogs
// runs. From then on every line is also appended to it with the local date
// and time in front. Returns its path; nothing when it cannot be made (the
// one line on standard error says why).
std::optional<std::filesystem::path> startRunLog(const std::filesystem::path& folder);

// The same for a file the caller names: appended to, made when missing,
// nothing else in its folder touched.
std::optional<std::filesystem::path> startLog(const std::filesystem::path& file);

// The log being written now, for telling the operator where it is; nothing
// before a start, after endLog, or once a write has failed.
std::optional<std::filesystem::path> logPath();

// Makes the one complaint for a log that cannot even be placed (`why`).
void noLog(std::string_view why);

// Closes the log; later lines go to the streams alone. A later start may
// complain once more.
void endLog();

}  // namespace diagnostics
