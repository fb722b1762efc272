#pragma once
// The registry's App Paths: where installers record a program's full path
// under its file name (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE,
// Software\Microsoft\Windows\CurrentVersion\App Paths\NAME, default value).
// The shell starts "chrome" or "msedge" from any prompt through it, so it
// finds an install wherever it was made. Windows only. Thread-safe.

#include <optional>
#include <string>

namespace platform {

enum class AppPathScope { user, machine };

// Which of the registry's views on 64-bit Windows: this program's own (the
// 64-bit one), or the one 32-bit programs see (WOW6432Node), where a 32-bit
// installer records its program.
enum class RegistryView { native, wow32 };

// The path recorded for `program` ("msedge.exe") in `scope`, environment
// variables expanded and surrounding double quotes taken off; nothing when
// the key or its value is missing or empty.
std::optional<std::string> registeredAppPath(AppPathScope scope, const std::string& program,
                                             RegistryView view = RegistryView::native);

}  // namespace platform
