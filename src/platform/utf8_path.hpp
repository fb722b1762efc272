#pragma once
// Paths travel through the program as UTF-8 texts (the page, the JSON and
// the diagnostics all speak UTF-8). These turn such a text into a path and
// back without the narrow-string conversions of std::filesystem and the C
// library, which on Windows go through the ANSI code page and mangle any
// name outside it. Thread-safe.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace platform {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

// The last name of `path` as this system splits paths: after the last "/",
// and on Windows also after the last "\\" or a drive's ":" ("C:\\fw\\x.qzv",
// ".\\x.qzv" and "C:x.qzv" all give "x.qzv"); on Linux a backslash is part
// of a name. Empty when the path ends in a separator.
std::string lastName(std::string_view path);

// std::fopen for a UTF-8 path. The error is the system's text of why, in
// UTF-8 (on Windows from the wide API, in the user's language, never the C
// library's English texts). On Windows a file opened "rb" allows every
// sharing (see File).
Result<std::FILE*> openStdioFile(const std::string& path, const char* mode);

// The system's text, in UTF-8, of why the last read, write or flush of a
// stdio file on this thread failed (after ferror() or a short fwrite).
std::string stdioErrorText();

}  // namespace platform
