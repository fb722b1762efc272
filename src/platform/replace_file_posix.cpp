#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace platform {
namespace {

std::unexpected<Error> systemError(const char* step, const std::filesystem::path& path) {
  return fail(std::string(step) + " " + path.string() + ": " +
              std::generic_category().message(errno));
}

Status writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::filesystem::path temporary;
  int fd = -1;
  // A name no other writer uses: two programs saving at once each rename a
  // whole file of their own.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path;
    temporary += "." + std::to_string(random() % 1000000000ULL) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return systemError("open", temporary);
  }
  if (fd < 0) return systemError("open", temporary);
  Status written = writeAll(fd, bytes, temporary);
  // Flushed before the rename: otherwise a crash of the machine may leave
  // the new name on an empty file.
  if (written && ::fsync(fd) != 0) written = systemError("fsync", temporary);
  if (::close(fd) != 0 && written) written = systemError("close", temporary);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
    written = systemError("rename", path);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace platform
