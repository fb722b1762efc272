#pragma once
// How many files and sockets this process may hold open at once. A scan
// keeps thousands of connection attempts in flight, each one a socket; the
// system's default allowance for a process is often smaller than that.

#include <cstddef>

namespace platform {

// Raises this process's own allowance of open files as far as the system
// lets it without privileges (on Linux the soft limit to the hard limit) and
// returns the allowance now in force. Thread-safe; cheap after the first call.
std::size_t raiseOpenFileLimit();

}  // namespace platform
