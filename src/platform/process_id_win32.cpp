#include "platform/process_id.hpp"

#include <windows.h>

namespace platform {

unsigned long processId() { return GetCurrentProcessId(); }

}  // namespace platform
