#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

// The C runtime's heap releases its free blocks on request.
void returnFreeMemory() { _heapmin(); }

}  // namespace platform
