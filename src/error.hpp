#pragma once
// The one error type that crosses module boundaries: a plain text message,
// passed up unchanged from where it arose.

#include <expected>
#include <string>
#include <utility>

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}
