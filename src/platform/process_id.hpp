#pragma once
// The running process's own id, as the system's tools show it (ps, Task
// Manager). Thread-safe.

namespace platform {

unsigned long processId();

}  // namespace platform
