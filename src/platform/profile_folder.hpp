#pragma once
// The browser's profile folder in the system's temporary folder: made for
// the current user alone, and held by a lock file open in it for as long as
// the folder is in use. A run that ends without removing its folder (ended
// from Task Manager, by the session's end during an upload, a crash) leaves
// a folder nobody holds, which a later start removes; the folder of a run
// still going is never touched.
//
// Thread-safety: the functions are thread-safe; a ProfileFolder is used by
// one thread at a time.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error.hpp"

namespace platform {

// The name of the lock file inside each folder.
inline constexpr const char* kProfileLockName = "norvyn.lock";

class ProfileFolder {
 public:
  // Makes a new folder `parent`/`prefix`<digits> that only the current user
  // may open (mode 0700 on POSIX; on Windows a protected DACL granting the
  // process's user alone, so that a shared TEMP such as C:\Temp shows it to
  // nobody else), and its lock file, held open.
  static Result<std::unique_ptr<ProfileFolder>> make(const std::filesystem::path& parent,
                                                     const std::string& prefix);

  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;
  ~ProfileFolder();  // release(); the folder stays

  const std::filesystem::path& path() const { return path_; }

  // Lets go of the lock file, before the folder is removed. Idempotent.
  void release();

  struct Lock;  // the platform's open lock file

 private:
  ProfileFolder(std::filesystem::path path, std::unique_ptr<Lock> lock);
  std::filesystem::path path_;
  std::unique_ptr<Lock> lock_;
};

// Removes the folders `parent`/`prefix`<digits only> that no running
// instance holds: those with a lock file nobody holds open, and those
// without one (left by a version before the lock, or just being made) once
// they have not changed for `unlockedAge`. What cannot be opened or removed
// (another user's folder) is left as it is. Answers the folders removed.
std::vector<std::filesystem::path> removeLeftoverProfileFolders(
    const std::filesystem::path& parent, const std::string& prefix,
    std::chrono::minutes unlockedAge = std::chrono::minutes(10));

namespace detail {
enum class LockState { held, free, missing, unknown };
// Whether the lock file of `folder` is held open by anyone (this process
// included).
LockState profileLockState(const std::filesystem::path& folder);
// Windows only: the security descriptor, as SDDL, the folder is made with.
Result<std::wstring> ownerOnlySecurity();
}  // namespace detail

}  // namespace platform
