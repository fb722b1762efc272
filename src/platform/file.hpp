#pragma once
// The container reader's view of one open file: positioned single reads. The
// reader never writes, so an existing file is opened for reading only and a
// container the process may read but not write is read like any other. Kept
// this small so that the Windows build needs only file_win32.cpp beside
// file_posix.cpp.
//
// Errors carry the operation, the path and the system's text
// ("open /x/a.qzv: Is a directory"). End of file is not an error here: read()
// answers 0 and the caller decides what that means.
//
// Thread-safety: none; a File belongs to one task. Move-only; the destructor
// closes the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "error.hpp"

namespace platform {

class File {
 public:
  // Opens an existing file for reading only; never creates or truncates. On
  // Windows every sharing is allowed, so a file that a sync client or
  // Explorer holds open (to write, rename or delete it) still reads.
  static Result<File> openForReading(const std::string& path);
  // Creates the file (or truncates an existing one) for reading and writing,
  // with permission bits 0666 less the process's mask. The reader's one use
  // is to leave an empty file where the container was missing.
  static Result<File> create(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Moves the position to `offset` bytes from the start of the file.
  Status seek(std::uint64_t offset);
  // One read of at most `size` bytes at the position; 0 means end of file.
  // Like the system's read, it may yield fewer bytes than asked for.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Current length of the file in bytes.
  Result<std::uint64_t> size();

  const std::string& path() const { return path_; }

 private:
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close() noexcept;

  // A POSIX descriptor or a Windows HANDLE; -1 is "none" on both.
  std::intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace platform
