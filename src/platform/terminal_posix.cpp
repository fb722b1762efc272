#include "platform/terminal.hpp"

#include <unistd.h>

namespace platform {

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void useBinaryStandardStreams() {}

void writeText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

QuickEditOff::QuickEditOff() = default;
QuickEditOff::~QuickEditOff() = default;

void restoreConsoleMode() {}

}  // namespace platform
