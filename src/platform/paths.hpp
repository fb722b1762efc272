#pragma once
// Places the program needs from the operating system: its own executable,
// the system's temporary folder, and what a status query says of a path.
// All functions are thread-safe.

#include <filesystem>
#include <string>

#include "error.hpp"

namespace platform {

// Full path of the running executable.
Result<std::filesystem::path> executablePath();

// The system's temporary folder (TMPDIR on POSIX, GetTempPath on Windows).
std::filesystem::path systemTempDir();

// The user's own folder for what the program keeps between runs (logs, saved
// lists): %LOCALAPPDATA%\norvyn on Windows,
// ${XDG_STATE_HOME:-$HOME/.local/state}/norvyn elsewhere. Only the path:
// nothing is created. Fails when the environment names no such place.
Result<std::filesystem::path> localStateDir();

// Creates a new folder inside `parent` named `prefix` followed by random
// digits, and returns its path. The name is never one that existed before.
Result<std::filesystem::path> makeUniqueDir(const std::filesystem::path& parent,
                                            const std::string& prefix);

enum class PathState { exists, absent, unknown };

// What a status query of `path` (UTF-8) says: it exists, it does not, or the
// query failed for another reason (access denied, for example).
PathState pathState(const std::string& path);

// True when the process runs with administrator rights (root on POSIX).
bool runningAsAdministrator();

// True when `name` names an entry of a folder and nothing beyond it: not
// empty, not "." or "..", no path separator of the system (on Windows also
// no drive or stream colon), no NUL byte (which would cut the path short
// where the system reads it).
bool isPlainFileName(const std::string& name);

}  // namespace platform
