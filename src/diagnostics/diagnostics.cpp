#include "diagnostics/diagnostics.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace diagnostics {
namespace {

void writeLine(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // Errors are left for the stream to keep; nothing here acts on them.
  (void)std::fwrite(line.data(), 1, line.size(), stream);
  (void)std::fflush(stream);
}

}  // namespace

void errorLine(std::string_view text) { writeLine(stderr, text); }

void datedErrorLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  {
    // std::localtime shares one buffer across threads.
    static std::mutex localtimeBuffer;
    std::lock_guard lock(localtimeBuffer);
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", std::localtime(&now));
  }
  writeLine(stderr, std::string(stamp).append(text));
}

void outputLine(std::string_view text) { writeLine(stdout, text); }

}  // namespace diagnostics
