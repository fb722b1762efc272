#pragma once
// HTTP access to a miner's web interface, on libcurl.
//
// Every exchange with a miner goes through the Digest layer here: a request
// is sent once without credentials; only when the miner answers 401 is it
// sent a second time, whole, with an Authorization header answering the
// challenge (see digest.hpp). Nothing is cached between calls, so each call
// against an authenticating miner takes two exchanges, unless the caller
// hands in a DigestSession with that miner's last challenge. The status code of the
// final reply is never judged: a 401, 404 or 500 reply hands back its body.
//
// A transport failure's Error says whether the connection was refused, the
// host unreachable or the time limit reached (ErrorKind).
//
// Each exchange has its own time limit covering connection set-up, sending
// the whole body, waiting and reading the whole reply (connection set-up
// alone gives up after 30 s). Replies may be gzip-coded; they are decoded.
// A reply body longer than `maxReplyBody` fails the call: replies are small
// JSON objects, and a miner streaming without end must not exhaust memory.
//
// The requests go through the proxy the environment names, but for the
// addresses it excepts (miner/proxy_rules.hpp), read at every exchange.
//
// Thread-safe: calls may run in many threads at once. Idle connections are
// kept in one process-wide pool and reused by later exchanges with the same
// miner, from any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "miner/proxy_rules.hpp"  // whether a request goes by the proxy

namespace miner {

class DigestSession;

inline constexpr std::size_t maxReplyBody = 64 * 1024 * 1024;

// The port of every miner's web interface.
inline constexpr int devicePort = 80;

// The address of `path` (starting with "/") on the miner at `ip`, the port
// left implied: "http://IP/PATH". httpRoundTrip names the port instead.
std::string deviceUrl(const std::string& ip, std::string_view path);

// `ip` as a URL names it: a dotted address in decimal, leading zeros gone
// (the page's rules read each part as decimal; a URL's reader would take a
// leading zero for octal); any other text unchanged.
std::string urlHost(const std::string& ip);

inline constexpr char missingChallengeMessage[] =
    "failed to get WWW-Authenticate header, please check your server configuration";

// One HTTP request as the device client builds it. `headers` are sent as
// given (Content-Type where the caller sets one); Host, Content-Length and
// Authorization are added by the transport. A request with a body carries its
// length and is never chunked; one without a body carries neither.
struct Request {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A body sent as these pieces one after another, used instead of `body`
  // when not empty: a firmware image shared by many uploads goes between a
  // form head and tail of each upload's own without being copied. The pieces
  // must outlive the call.
  std::vector<std::string_view> bodyPieces = {};
};

// The one way a request reaches a miner with credentials; httpRoundTrip and
// httpCall below are its two customary forms, and the upload uses it as it
// is. Carries `request` to the miner in at most two exchanges, each limited to
// `perExchange`, and returns the final reply's body. Fails on a URL that does
// not parse (before anything is sent), on any transport failure, on a 401
// without a challenge (`missingChallengeMessage`) and on a challenge that
// cannot be answered. The body is sent from `request` without being copied,
// in both exchanges.
// With a `session`, a challenge it keeps is answered in the first exchange
// (a 401 to that answer falls back on the challenge it brings), and the
// challenge answered is kept in it.
Result<std::string> digestExchange(const Request& request, const std::string& user,
                                   const std::string& password,
                                   std::chrono::milliseconds perExchange,
                                   DigestSession* session = nullptr);

// GET-style access by address: checks that `ip` is an IPv4 address (or a
// name with one) before anything is sent, then carries `method`
// http://ip:port/path with the device credentials through the Digest layer.
Result<std::string> httpRoundTrip(const std::string& method, const std::string& ip, int port,
                                  const std::string& path, const std::optional<std::string>& body,
                                  std::chrono::milliseconds timeout);

// The final reply of an exchange: its status code, never judged here, and
// its body.
struct DeviceReply {
  long status = 0;
  std::string body;
};

// httpRoundTrip, with the final reply's status code beside its body, and
// the challenges of a `session` (see digestExchange).
Result<DeviceReply> deviceRoundTrip(const std::string& method, const std::string& ip, int port,
                                    const std::string& path, const std::optional<std::string>& body,
                                    std::chrono::milliseconds timeout,
                                    DigestSession* session = nullptr);

// Closes the idle connections kept to the miner at `ip`:`port`. A scan is done
// with an address once it has probed it: keeping its connection open would
// only keep the host alive in the system's neighbour table, where a large
// scan on the local link needs the room (miner/connection_check.hpp).
void closeIdleConnections(const std::string& ip, int port = 80);

// Access by full URL with a text body. Method "POST" (exactly) sends
// Content-Type application/json; other methods send no Content-Type. With
// `isDigest` the request goes through the Digest layer with 40 s per
// exchange; without it, one plain exchange within 20 s.
Result<std::string> httpCall(bool isDigest, const std::string& method, const std::string& user,
                             const std::string& passwd, const std::string& url,
                             const std::string& body);

}  // namespace miner
