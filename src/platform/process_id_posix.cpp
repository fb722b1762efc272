#include "platform/process_id.hpp"

#include <unistd.h>

namespace platform {

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace platform
