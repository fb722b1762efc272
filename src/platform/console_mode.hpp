#pragma once
// Windows only: the console input modes platform/terminal.hpp's
// QuickEditOff sets and puts back. Kept apart so that its test can name
// them.

namespace platform {

// `mode` with QuickEdit off and everything else as it was.
unsigned long modeWithoutQuickEdit(unsigned long mode);

// The mode that puts back `original`, as GetConsoleMode reported it,
// QuickEdit included.
unsigned long modeRestored(unsigned long original);

}  // namespace platform
