#pragma once
// When two names are one file: the browser's candidates come from the
// environment, from install places and from the registry, each written its
// own way, and one browser must not be tried twice. Thread-safe.

#include <string>

namespace platform {

// A key under which two names of one path (UTF-8) compare equal. On
// Windows: the full path, with either separator, short (8.3) names of
// existing entries made long, and letters in one case, as the file system
// compares them. On POSIX: the canonical path (links followed, "." and
// ".." gone), as far as it exists. Not a path to open.
std::string pathIdentity(const std::string& path);

}  // namespace platform
