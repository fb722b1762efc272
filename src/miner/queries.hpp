#pragma once
// The device client's status queries and its one configuration change.
//
// Each query is one httpRoundTrip (Digest, device credentials, its own time
// limit per exchange) followed by decoding the reply body into a fresh record
// (records.hpp). The reply's status code is not looked at: an error page
// fails at decoding, with the JSON reader's error (of kind unauthorized when
// the page came with 401 after the authorised repeat). Failures of the HTTP layer
// are returned unchanged. Nothing is cached and nothing is retried.
//
// Thread-safe: the network scan runs many queries at once.

#include <chrono>
#include <string>
#include <utility>

#include "error.hpp"
#include "miner/records.hpp"

namespace miner {

inline constexpr std::chrono::seconds getSystemInfoTimeout{10};
inline constexpr std::chrono::seconds getConfTimeout{10};
inline constexpr std::chrono::seconds poolProtectTimeout{35};

Result<SystemInfo> GetSystemInfo(const std::string& ip);

// The configuration as far as it was decoded, and the error; a caller uses
// the configuration only when there is no error.
std::pair<Conf, Status> GetMinerConf(const std::string& ip);

Result<ProtectInfo> GetProtectInfo(const std::string& ip);

// Asks the miner to append its IP address to the worker names. The reply's
// text, whatever it says (it is not judged), or the transport's error.
Result<std::string> SetUserIPSuffix(const std::string& ip);

}  // namespace miner
