#pragma once
// Removing a folder with everything in it, the way the browser's profile
// folder goes once the browser has ended.
//
// A link inside the tree (a symbolic link, or on Windows a junction or any
// other reparse point) is removed itself; what it points to is never
// entered and never touched, wherever it lies. The walk visits each entry
// once and gives up on an entry it cannot remove, so a call always ends;
// a caller that expects the entry to become removable later (a helper
// process still closing its files) calls again.
//
// Thread-safe; two calls on the same tree at once race as any two deleters
// would, and either may report an entry the other removed first.

#include <string>

#include "error.hpp"

namespace platform {

// Removes `path` (UTF-8): a folder with its whole contents, or a single
// file or link. A path that does not exist is no error: there is nothing
// left to remove. Otherwise the error reads "remove PATH: TEXT" with the
// entry that could not be removed (or the top path where the system does
// not say which) and the system's text; what could be removed is gone.
Status removeTree(const std::string& path);

}  // namespace platform
