#include "platform/terminal.hpp"

#include <unistd.h>

namespace platform {

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace platform
