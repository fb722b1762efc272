#include "platform/profile_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"

namespace platform {

struct ProfileFolder::Lock {
  int fd = -1;
  ~Lock() {
    if (fd >= 0) ::close(fd);
  }
};

ProfileFolder::ProfileFolder(std::filesystem::path path, std::unique_ptr<Lock> lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

ProfileFolder::~ProfileFolder() { release(); }

void ProfileFolder::release() { lock_.reset(); }

Result<std::unique_ptr<ProfileFolder>> ProfileFolder::make(const std::filesystem::path& parent,
                                                           const std::string& prefix) {
  auto dir = makeUniqueDir(parent, prefix);
  if (!dir) return std::unexpected(dir.error());
  // The mode mkdir gave went through the umask, which may leave out more
  // but never less than the group's and others' bits; set it exactly.
  if (::chmod(dir->c_str(), 0700) != 0) {
    return fail("chmod " + dir->string() + ": " + std::strerror(errno));
  }
  // Locked under a name no sweep looks at, then put in place: a sweep
  // never finds the lock file there but not yet held.
  const auto pending = *dir / (std::string(kProfileLockName) + ".new");
  auto lock = std::make_unique<Lock>();
  lock->fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock->fd < 0) return fail("open " + pending.string() + ": " + std::strerror(errno));
  if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
    return fail("flock " + pending.string() + ": " + std::strerror(errno));
  }
  if (::rename(pending.c_str(), (*dir / kProfileLockName).c_str()) != 0) {
    return fail("rename " + pending.string() + ": " + std::strerror(errno));
  }
  return std::unique_ptr<ProfileFolder>(new ProfileFolder(std::move(*dir), std::move(lock)));
}

namespace detail {

LockState profileLockState(const std::filesystem::path& folder) {
  const auto file = folder / kProfileLockName;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? LockState::missing : LockState::unknown;
  // flock() locks belong to the open file, so this process's own hold
  // counts as held too.
  LockState state = LockState::free;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    state = errno == EWOULDBLOCK ? LockState::held : LockState::unknown;
  }
  ::close(fd);
  return state;
}

}  // namespace detail

}  // namespace platform
