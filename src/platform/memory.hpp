#pragma once
// Handing freed memory back to the system. The allocator keeps what a very
// large text took (a farm's table goes to the page as one expression of
// tens of megabytes, copied on its way) long after it is freed, so a
// long-running window would keep its peak for good. Thread-safe.

namespace platform {

// Returns what the allocator holds free to the system, as far as it can.
void returnFreeMemory();

}  // namespace platform
