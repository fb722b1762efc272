#include "miner/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "miner/abandon.hpp"
#include "miner/digest.hpp"
#include "miner/idle_pool.hpp"
#include "miner/proxy_rules.hpp"
#include "miner/settings.hpp"
#include "platform/address.hpp"
#include "platform/connect_errors.hpp"
#include "text/ipv4.hpp"
#include "text/text.hpp"

namespace miner {
namespace {

using namespace std::chrono_literals;

constexpr auto connectTimeout = 30s;
constexpr auto callTimeout = 40s;
constexpr auto plainCallTimeout = 20s;

// libcurl's process-wide set-up, done once before the first handle.
void initCurl() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The process-wide pool of idle connections. libcurl keeps a connection open
// in the easy handle that used it (curl_easy_reset keeps it), and its share
// interface does not support a connection cache used by concurrent threads;
// so the pool holds idle easy handles, each with the connection it last used,
// filed under the origin and proxy it talked to. A handle is used by one
// thread at a time. Limits as common HTTP clients keep them: two idle
// connections per origin, a hundred in all, dropped after 90 s idle.
class HandlePool {
 public:
  Easy take(const std::string& key) {
    if (auto idle = idle_.take(key)) {
      curl_easy_reset(idle->get());
      return std::move(*idle);
    }
    initCurl();
    return Easy(curl_easy_init());
  }

  void give(const std::string& key, Easy handle) { idle_.give(key, std::move(handle)); }
  void drop(const std::string& key) { idle_.drop(key); }

 private:
  IdlePool<Easy> idle_{{.perKey = 2, .total = 100, .maxIdle = 90s}};
};

HandlePool& pool() {
  static HandlePool instance;
  return instance;
}

// What the transport needs from a parsed URL.
struct Target {
  std::string uri;   // path and query, as the Digest answer names them
  std::string host;  // authority as written: host, or host:port when given
  std::string key;   // pool key: where the connection goes
};

Result<Target> parseUrl(const std::string& url, const std::string& proxy) {
  initCurl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return fail("parse \"" + url + "\": " + curl_url_strerror(rc));

  Target target;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &part, 0) == CURLUE_OK) {
    target.uri = part;
    curl_free(part);
  }
  // Not `= "/"`: g++ 12 takes that assignment for an overlapping copy
  // (-Wrestrict) in a release build.
  if (target.uri.empty()) target.uri.push_back('/');
  if (curl_url_get(parsed.get(), CURLUPART_QUERY, &part, 0) == CURLUE_OK) {
    target.uri += "?";
    target.uri += part;
    curl_free(part);
  }

  // The Host header carries the authority exactly as the URL writes it,
  // port included when the URL names one (libcurl would drop ":80").
  std::string_view rest(url);
  rest.remove_prefix(std::min(rest.size(), rest.find(':') + 1));
  while (rest.starts_with('/')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  target.host = rest;

  char* scheme = nullptr;
  std::string origin;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    origin = scheme;
    curl_free(scheme);
  }
  target.key = origin + "://" + target.host + " via " + proxy;
  return target;
}

ErrorKind failureKind(CURL* handle, CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) return ErrorKind::noAnswer;
  if (code != CURLE_COULDNT_CONNECT) return ErrorKind::other;
  long osError = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
  switch (platform::classifyConnectError(static_cast<int>(osError))) {
    case platform::ConnectFailure::refused:
      return ErrorKind::refused;
    case platform::ConnectFailure::unreachable:
      return ErrorKind::unreachable;
    case platform::ConnectFailure::noAnswer:
      return ErrorKind::noAnswer;
    default:
      return ErrorKind::other;
  }
}

// The one place where libcurl's failures become this module's errors.
Error curlFailure(const Request& request, CURL* handle, CURLcode code, const char* detail) {
  const std::string reason =
      detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
  return Error{request.method + " \"" + request.url + "\": " + reason, failureKind(handle, code)};
}

struct Reply {
  long status = 0;
  std::optional<std::string> challenge;  // first WWW-Authenticate value
  std::string body;
};

// State of one exchange, filled by libcurl's callbacks.
struct Transfer {
  bool stopAt401 = false;
  long status = 0;
  std::optional<std::string> challenge;
  std::string body;
  bool stoppedAt401 = false;
  bool bodyTooLong = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx reply may come before the real one.
    const size_t space = line.find(' ');
    t.status = space == std::string_view::npos
                   ? 0
                   : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t.challenge.reset();
  } else if (line.empty()) {
    // End of one reply's header. A challenged first exchange ends here: its
    // body is never read, and the connection is closed with the reply.
    if (t.stopAt401 && t.status == 401) {
      t.stoppedAt401 = true;
      return 0;
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    if (text::equalsIgnoreCase(line.substr(0, colon), "WWW-Authenticate") && !t.challenge) {
      t.challenge = std::string(text::trimBlanks(line.substr(colon + 1)));
    }
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.body.size() + length > maxReplyBody) {
    t.bodyTooLong = true;
    return 0;
  }
  t.body.append(data, length);
  return length;
}

// Asked about once a second while an exchange runs, and at each progress.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return exchangeAbandoned() ? 1 : 0;
}

// A body sent from pieces, read by libcurl as it sends. Seeking lets libcurl
// send the body again when a reused connection turns out to be closed.
struct PieceReader {
  const std::vector<std::string_view>* pieces = nullptr;
  size_t piece = 0;   // the piece being sent
  size_t offset = 0;  // within it
};

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto& r = *static_cast<PieceReader*>(user);
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room && r.piece < r.pieces->size()) {
    const std::string_view piece = (*r.pieces)[r.piece];
    const size_t n = std::min(room - filled, piece.size() - r.offset);
    std::copy_n(piece.data() + r.offset, n, buffer + filled);
    filled += n;
    r.offset += n;
    if (r.offset == piece.size()) {
      ++r.piece;
      r.offset = 0;
    }
  }
  return filled;
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto& r = *static_cast<PieceReader*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<size_t>(offset);
  r.piece = 0;
  while (r.piece < r.pieces->size() && left >= (*r.pieces)[r.piece].size()) {
    left -= (*r.pieces)[r.piece].size();
    ++r.piece;
  }
  if (r.piece == r.pieces->size() && left > 0) return CURL_SEEKFUNC_FAIL;
  r.offset = left;
  return CURL_SEEKFUNC_OK;
}

// Every byte of the request's body went out.
bool sentWhole(CURL* handle, const Request& request) {
  curl_off_t total = 0;
  for (std::string_view piece : request.bodyPieces) total += static_cast<curl_off_t>(piece.size());
  if (request.bodyPieces.empty() && request.body)
    total = static_cast<curl_off_t>(request.body->size());
  curl_off_t sent = 0;
  return curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent == total;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One HTTP exchange. With `stopAt401`, a 401 reply is returned as soon as its
// header is complete, without its body. `cutShort`, when given, tells
// whether the connection broke while the body was still going out, so that
// the peer cannot have taken the request.
Result<Reply> exchange(const Request& request, const std::optional<std::string>& authorization,
                       std::chrono::milliseconds timeout, bool stopAt401,
                       bool* cutShort = nullptr) {
  const ProxySettings proxy = proxySettings();
  auto target = parseUrl(request.url, proxy.proxy);
  if (!target) return std::unexpected(target.error());
  if (exchangeAbandoned())
    return fail(request.method + " \"" + request.url + "\": " + abandonedMessage);

  Easy easy = pool().take(target->key);
  if (!easy) return fail(request.method + " \"" + request.url + "\": cannot create an HTTP handle");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto addHeader = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    addHeader(name + ": " + value);
    if (text::equalsIgnoreCase(name, "Content-Type")) hasContentType = true;
  }
  addHeader("Host: " + target->host);
  addHeader("Expect:");  // send the body at once, never wait for 100-continue
  const bool hasBody = request.body || !request.bodyPieces.empty();
  if (hasBody && !hasContentType) addHeader("Content-Type:");  // libcurl's form default
  if (authorization) addHeader("Authorization: " + *authorization);

  static const std::string userAgent =
      std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  Transfer transfer;
  transfer.stopAt401 = stopAt401;
  char errors[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(connectTimeout).count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.exceptions.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  PieceReader reader{&request.bodyPieces};
  if (!request.bodyPieces.empty()) {
    curl_off_t total = 0;
    for (std::string_view piece : request.bodyPieces)
      total += static_cast<curl_off_t>(piece.size());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &reader);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &reader);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, total);
    // A firmware image goes in large reads: the default 64 KiB costs a
    // callback and a send per 64 KiB of a body of many megabytes.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
    // libcurl sends straight from the caller's buffer; nothing is copied.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (abandonable()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_easy_perform(h);
  std::optional<Error> failure;
  if (rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK) {
    failure = curlFailure(request, h, rc, errors);
    if (cutShort)
      *cutShort = hasBody && !sentWhole(h, request) &&
                  (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING);
    // An authorized body that went out whole may have been taken: a miner
    // that restarts with new firmware drops the connection before it
    // answers. Its caller judges by the miner, not by the lost reply.
    if (authorization && hasBody && sentWhole(h, request) &&
        (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
         rc == CURLE_PARTIAL_FILE))
      failure->kind = ErrorKind::replyLost;
  }
  // The handle must not keep pointers into this frame while it sits idle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, nullptr);
  pool().give(target->key, std::move(easy));

  if (transfer.stoppedAt401) return Reply{401, std::move(transfer.challenge), {}};
  if (transfer.bodyTooLong) {
    return fail(request.method + " \"" + request.url + "\": reply body longer than " +
                std::to_string(maxReplyBody / (1024 * 1024)) + " MiB");
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return fail(request.method + " \"" + request.url + "\": " + abandonedMessage);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return Reply{transfer.status, std::move(transfer.challenge), std::move(transfer.body)};
}

}  // namespace

namespace {

Result<DeviceReply> digestReply(const Request& request, const std::string& user,
                                const std::string& password, std::chrono::milliseconds perExchange,
                                DigestSession* session) {
  auto target = parseUrl(request.url, "");
  if (!target) return std::unexpected(target.error());
  const std::string_view body = request.body ? std::string_view(*request.body) : "";
  const DigestRequest answered{request.method, target->uri, body, request.bodyPieces};

  // The miner's last challenge answered at once; a 401 (a stale nonce)
  // brings the challenge to answer instead, as an unauthorized first send
  // does.
  std::optional<std::string> reused;
  if (auto known = session ? session->next() : std::nullopt) {
    auto answer =
        authorization(known->challenge, answered, user, password, std::nullopt, known->nonceCount);
    if (answer) reused = std::move(*answer);
  }
  bool cutShort = false;
  auto first = exchange(request, reused, perExchange, true, &cutShort);
  // A server that refuses a stale nonce may answer and close while the body
  // still goes out; the reset can arrive before its 401 is read. Nothing was
  // taken: ask again as without the reused challenge.
  if (!first && reused && cutShort) first = exchange(request, std::nullopt, perExchange, true);
  if (!first) return std::unexpected(first.error());
  if (first->status != 401) return DeviceReply{first->status, std::move(first->body)};
  if (!first->challenge || first->challenge->empty()) return fail(missingChallengeMessage);

  Challenge challenge = parseChallenge(*first->challenge);
  auto answer = authorization(challenge, answered, user, password);
  if (!answer) return std::unexpected(answer.error());
  if (session) session->keep(std::move(challenge));

  auto second = exchange(request, *answer, perExchange, false);
  if (!second) return std::unexpected(second.error());
  return DeviceReply{second->status, std::move(second->body)};
}

}  // namespace

Result<std::string> digestExchange(const Request& request, const std::string& user,
                                   const std::string& password,
                                   std::chrono::milliseconds perExchange, DigestSession* session) {
  auto reply = digestReply(request, user, password, perExchange, session);
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

std::string urlHost(const std::string& ip) {
  // The page takes "192.168.010.5" for 192.168.10.5; libcurl would read
  // "010" as octal and reach 192.168.8.5, another miner.
  if (auto address = text::Ipv4::parse(ip, text::Ipv4Rules::page)) return address->text();
  return ip;
}

std::string deviceUrl(const std::string& ip, std::string_view path) {
  return "http://" + urlHost(ip) + std::string(path);
}

Result<std::string> httpRoundTrip(const std::string& method, const std::string& ip, int port,
                                  const std::string& path, const std::optional<std::string>& body,
                                  std::chrono::milliseconds timeout) {
  auto reply = deviceRoundTrip(method, ip, port, path, body, timeout);
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Result<DeviceReply> deviceRoundTrip(const std::string& method, const std::string& ip, int port,
                                    const std::string& path, const std::optional<std::string>& body,
                                    std::chrono::milliseconds timeout, DigestSession* session) {
  const std::string host = urlHost(ip);
  if (auto checked = platform::checkIPv4(host); !checked) return std::unexpected(checked.error());
  Request request{method, "http://" + host + ":" + std::to_string(port) + path, {}, body};
  return digestReply(request, deviceUser(), devicePassword(), timeout, session);
}

void closeIdleConnections(const std::string& ip, int port) {
  // Keyed as deviceRoundTrip names the miner.
  const std::string url = "http://" + urlHost(ip) + ":" + std::to_string(port) + "/";
  if (auto target = parseUrl(url, proxySettings().proxy)) pool().drop(target->key);
}

Result<std::string> httpCall(bool isDigest, const std::string& method, const std::string& user,
                             const std::string& passwd, const std::string& url,
                             const std::string& body) {
  Request request{method, url, {}, body};
  if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  if (isDigest) return digestExchange(request, user, passwd, callTimeout);

  auto reply = exchange(request, std::nullopt, plainCallTimeout, false);
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

}  // namespace miner
