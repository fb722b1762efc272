#pragma once
// Whether a standard stream goes to a terminal (an operator watching) or to
// a file or pipe (a script reading). Thread-safe.

#include <cstdio>

namespace platform {

bool isTerminal(std::FILE* stream);

}  // namespace platform
