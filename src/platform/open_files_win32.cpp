#include "platform/open_files.hpp"

namespace platform {

// Windows sets no per-process count of sockets; what bounds connection
// attempts there is the range of ephemeral ports (16,384 by default), which
// every attempt in flight holds one of. Stay well inside it.
std::size_t raiseOpenFileLimit() { return 8192; }

}  // namespace platform
