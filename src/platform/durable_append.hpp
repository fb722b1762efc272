#pragma once
// A file that lines are appended to and that holds each line on disk before
// the append returns: a record that must survive the process being killed,
// or the machine losing power, right after the line was written. Opened for
// appending only, created when missing, never truncated; other processes
// may read it meanwhile.
//
// Errors carry the operation, the path and the system's text. Thread-safety:
// none; the owner serialises appends. Move-only; the destructor closes the
// file.

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace platform {

class DurableAppend {
 public:
  static Result<DurableAppend> open(const std::string& path);

  DurableAppend(DurableAppend&& other) noexcept;
  DurableAppend& operator=(DurableAppend&& other) noexcept;
  DurableAppend(const DurableAppend&) = delete;
  DurableAppend& operator=(const DurableAppend&) = delete;
  ~DurableAppend();

  // Writes all of `bytes` at the end of the file and waits until they are
  // on disk.
  Status append(std::string_view bytes);

  // Takes an exclusive lock on the file for as long as it stays open here,
  // without waiting: false when another open file (this process's or
  // another's) holds it. Reading the file is never hindered by the lock; it
  // only keeps a second writer that asks for it out. A process that dies
  // loses its lock.
  Result<bool> tryLock();

 private:
  DurableAppend(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close() noexcept;

  std::intptr_t handle_ = -1;  // a POSIX descriptor or a Windows HANDLE
  std::string path_;
};

}  // namespace platform
