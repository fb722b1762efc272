#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable_append.hpp"
#include "platform/error_text.hpp"

namespace platform {
namespace {

std::unexpected<Error> systemError(const char* op, const std::string& path) {
  return fail(std::string(op) + " " + path + ": " + systemCodeText(errno));
}

}  // namespace

Result<DurableAppend> DurableAppend::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path);
  return DurableAppend(fd, path);
}

void DurableAppend::close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status DurableAppend::append(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemError("write", path_);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fdatasync(fd) != 0) return systemError("sync", path_);
  return {};
}

Result<bool> DurableAppend::tryLock() {
  // flock's lock belongs to this open file, not to the process: closing
  // another descriptor of the same file (a reader's) keeps it.
  for (;;) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return systemError("lock", path_);
  }
}

}  // namespace platform
