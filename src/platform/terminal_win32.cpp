#include "platform/terminal.hpp"

#include <io.h>

namespace platform {

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace platform
