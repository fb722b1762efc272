#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file.hpp"

namespace platform {
namespace {

static_assert(sizeof(off_t) >= 8, "container offsets need 64-bit file positions");

std::unexpected<Error> systemError(const char* op, const std::string& path) {
  return fail(std::string(op) + " " + path + ": " + std::generic_category().message(errno));
}

}  // namespace

Result<File> File::openForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path);
  // A folder opens for reading, where opening it for writing failed: refuse
  // it here, so that it fails at the open as on Windows, not at the first read.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return systemError("open", path);
  }
  return File(fd, path);
}

Result<File> File::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return systemError("open", path);
  return File(fd, path);
}

void File::close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status File::seek(std::uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return systemError("seek", path_);
  }
  return {};
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return systemError("read", path_);
  }
}

Result<std::uint64_t> File::size() {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return systemError("stat", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace platform
