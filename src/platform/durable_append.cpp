#include "platform/durable_append.hpp"

#include <utility>

// What a DurableAppend does the same way on every system; the system calls
// are in durable_append_posix.cpp and durable_append_win32.cpp.

namespace platform {

DurableAppend::DurableAppend(DurableAppend&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

DurableAppend& DurableAppend::operator=(DurableAppend&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DurableAppend::~DurableAppend() { close(); }

}  // namespace platform
