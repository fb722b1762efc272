#include "platform/profile_folder.hpp"

#include <algorithm>
#include <chrono>

#include "platform/remove_tree.hpp"
#include "platform/utf8_path.hpp"

namespace platform {

std::vector<std::filesystem::path> removeLeftoverProfileFolders(
    const std::filesystem::path& parent, const std::string& prefix,
    std::chrono::minutes unlockedAge) {
  namespace fs = std::filesystem;
  // A folder without a lock file may be one another start is making right
  // now, or one of a running version from before the lock: only an old one
  // goes.
  std::vector<fs::path> removed;
  std::error_code error;
  fs::directory_iterator entries(parent, error);
  if (error) return removed;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = utf8FromPath(entry.path().filename());
    // Only the names the folders are made with: other programs' and the
    // tests' own "norvyn-..." folders are not ours to judge.
    if (name.size() <= prefix.size() || !name.starts_with(prefix) ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    switch (detail::profileLockState(entry.path())) {
      case detail::LockState::free:
        break;
      case detail::LockState::missing: {
        const auto changed = fs::last_write_time(entry.path(), error);
        if (error || fs::file_time_type::clock::now() - changed < unlockedAge) continue;
        break;
      }
      case detail::LockState::held:
      case detail::LockState::unknown:
        continue;
    }
    if (removeTree(utf8FromPath(entry.path()))) removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace platform
