#pragma once
// The one error type that crosses module boundaries: a plain text message,
// passed up unchanged from where it arose, and, where a caller acts on it,
// what kind of failure it was.

#include <expected>
#include <string>
#include <utility>

// Kinds a scan tells apart when it says why an address holds no miner, and
// the kinds the firmware upload acts on.
enum class ErrorKind {
  other,
  refused,       // the host refused the connection
  noAnswer,      // the time limit ran out
  unreachable,   // no way to the host
  unauthorized,  // still 401 after the authorised repeat
  replyLost,     // a request's whole body was sent, then its reply lost (time-out, reset)
  notFound,      // what was asked for is not there: a sound container without the image asked
  corruption,    // the data fails its own check: a container whose checksum does not hold
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;

  bool isNotFound() const { return kind == ErrorKind::notFound; }
  bool isCorruption() const { return kind == ErrorKind::corruption; }
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}
