#pragma once
// The text of an error code, in UTF-8, for the log and the terminal. On
// Windows the C++ library and Boost make the texts of system errors
// through the ANSI code page (FormatMessageA), which cannot hold a Chinese
// text on an English system or the reverse; these come from the wide API.
// Thread-safe.

#include <string>
#include <system_error>

namespace platform {

std::string errorText(const std::error_code& code);

// The same for a code of the system's own category: errno on Linux,
// GetLastError() or a Winsock code on Windows.
std::string systemCodeText(int code);

}  // namespace platform
