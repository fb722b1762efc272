#pragma once
// What the operator is told when the window program ends on a failure. On
// Windows it has no console, so the words appear in a message box: what went
// wrong in plain words (in Chinese, as the page opens, then in English),
// what to do about it, the error itself, and where the log of the run is.
// Pure; thread-safe.

#include <filesystem>
#include <optional>
#include <string>

namespace host {

// Where the program was when it failed.
enum class FailedStage {
  starting,  // the window or the page server could not be started
  closing,   // the window closed, but the browser's profile folder stayed
};

// The message box's title.
inline constexpr const char* kFailureTitle = "norvyn";

// The text for `error` (as the program wrote it to standard error) met at
// `stage`; `log` is this run's log file, nothing when it has none.
std::string failureNotice(FailedStage stage, const std::string& error,
                          const std::optional<std::filesystem::path>& log);

}  // namespace host
