#pragma once
// UTF-8 texts to and from the UTF-16 of the Windows wide-character API.
// Every path, environment value and command line crosses into Windows
// through these two, never through the ANSI code page, which cannot hold a
// Chinese user name on an English system or the reverse. Windows only.
// Thread-safe.

#include <string>
#include <string_view>

namespace platform {

// Invalid UTF-8 turns into U+FFFD, as the system's converter does it.
std::wstring widen(std::string_view utf8);
// A lone surrogate (legal in a Windows file name) turns into U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for an error code of GetLastError(), in UTF-8, without
// the line end and full stop it comes with ("The system cannot find the
// file specified").
std::string systemErrorText(unsigned long code);

}  // namespace platform
