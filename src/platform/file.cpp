#include "platform/file.hpp"

// What a File does the same way on every system; the system calls are in
// file_posix.cpp and file_win32.cpp.

namespace platform {

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { close(); }

}  // namespace platform
