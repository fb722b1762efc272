#pragma once
// Fake miners for tests and benchmarks: HTTP servers on 127.X.Y.Z:80 that
// speak a miner's web interface as norvyn sees it.
//
// Each miner listens on its own loopback address (the whole 127.0.0.0/8 block
// is loopback on Linux, and tests run as root, so port 80 is free to take),
// answers Digest authentication (MD5, SHA-256 and their -sess forms; qop
// auth, auth-int or none; opaque) and checks the client's answer properly,
// serves the CGI endpoints with configurable raw reply bodies, records every
// request it receives, and misbehaves on demand (see Behaviour and AuthMode).
//
// Many miners run in one FakeMiners object, served by a few threads. All
// member functions are thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_miner {

// How a reply is delivered once the request has passed authentication.
enum class Behaviour {
  normal,            // the reply, whole
  hangAfterHeaders,  // the header (with the body's length), then silence until the client leaves
  resetMidBody,      // the header and half the body, then a connection reset
  endlessBody,       // a header without length, then body bytes without end
  garbage,           // bytes that are not HTTP, then close
  closeAtOnce,       // close the connection without any answer
  oneBytePerSecond,  // the whole reply, one byte per second
  hugeBody,          // a valid JSON object of `hugeBytes` bytes
};

struct Reply {
  int status = 200;
  std::string body;  // raw text: JSON, HTML, null, garbage
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};  // before this reply starts
  Behaviour behaviour = Behaviour::normal;
  bool gzip = false;  // send the body gzip-coded (Content-Encoding: gzip)
  std::size_t hugeBytes = 50'000'000;
};

enum class AuthMode {
  none,         // serve every request without authentication
  digest,       // challenge unauthorised requests, check the answer
  noChallenge,  // 401 without WWW-Authenticate to every request
  rejectAll,    // challenge, and answer every authorization with 401 again
};

struct DigestSettings {
  std::string user = "root";
  std::string password = "wuzo";
  std::string realm = "fake miner";
  std::string algorithm = "MD5";  // "" sends no algorithm; MD5, MD5-sess, SHA-256, SHA-256-sess
  bool quoteAlgorithm = true;     // false writes algorithm=MD5 without quotes
  std::string qop = "auth";       // the qop text offered; "" offers none
  std::string opaque = "5ccc069c403ebaf9f0171e9517f40e41";  // "" sends none
  // Sent verbatim as the WWW-Authenticate value instead of the challenge
  // above (a wrong or malformed challenge); the answer is still checked
  // against the settings above.
  std::optional<std::string> rawChallenge;
};

// A restart after an accepted upgrade (an authorized upload answered with
// stats "success", or one whose reply says so but is never sent:
// Behaviour::closeAtOnce), as a real miner does: its web interface is silent for
// `silence` (every connection is closed at once, unanswered), and afterwards
// its system information reports `newBuild` as the file-system build time.
struct Reboot {
  std::chrono::milliseconds silence{0};
  // Silent also for this many connections after the silence: a restart that
  // a client's polls see however late a loaded machine makes them.
  int silentConnections = 0;
  bool forever = false;                      // never comes back
  std::optional<std::string> newBuild = {};  // unset: back with the old build
};

struct MinerConfig {
  std::string address;  // 127.X.Y.Z
  std::uint16_t port = 80;
  AuthMode auth = AuthMode::digest;
  DigestSettings digest;
  std::map<std::string, Reply> replies;  // by request path; other paths get a 404 page
  std::chrono::milliseconds delay{0};    // before every answer, challenges included
  std::optional<Reboot> reboot;          // unset: never restarts
  // When a request with a body fails authentication, the miner judges it by
  // its header alone, as lighttpd does: it answers 401 with
  // "Connection: close" and closes without reading the body (whatever the
  // client still sends is discarded until it closes). With `readBodyFirst`
  // it reads the whole body before answering, as some servers do. An answer
  // with qop auth-int covers the body, so that one is always read first.
  bool readBodyFirst = false;
  // A request with a body whose answer the miner refuses (a stale nonce) is
  // reset at once, unanswered: a server's 401 and close can lose that race
  // to the client's body, so that the client sees only the reset.
  bool resetRefusedAnswers = false;
};

// A miner with the defaults: Digest MD5 with qop auth as root/wuzo, and
// plausible replies for every CGI endpoint (system information, pool
// configuration, pool protection switched on, model, configuration change,
// upgrade and clearing upgrade answered with success and U000).
MinerConfig defaultMiner(std::string address);

// The one file part of a multipart/form-data body, as found in the body.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::size_t offset = 0;  // of the part's content within the body
  std::size_t size = 0;
};

// Reads the first part of a multipart/form-data body with the boundary of
// `contentType`. Nothing when the body is not such a form.
std::optional<FormPart> parseForm(std::string_view contentType, std::string_view body);

struct RecordedRequest {
  std::string miner;  // the address that received it
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;                                          // empty when bodies are not kept
  std::size_t bodySize = 0;
  bool authorized = false;       // carried an Authorization that the miner accepted
  std::uint64_t connection = 0;  // which TCP connection carried it (numbered from 1)
  std::optional<FormPart> form;

  // The first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  // The file part's bytes (needs the kept body).
  std::string_view formContent() const;
};

struct Options {
  bool keepBodies = true;           // keep request bodies in memory
  std::filesystem::path recordDir;  // when set: one <address>.jsonl per miner, bodies in files
  int threads = 4;
};

class FakeMiners {
 public:
  // Starts listening on every miner's address; throws std::runtime_error
  // naming the address when one cannot be bound. Every socket listens when
  // the constructor returns.
  explicit FakeMiners(std::vector<MinerConfig> miners, Options options = {});
  ~FakeMiners();  // closes every socket and waits for the serving threads
  FakeMiners(const FakeMiners&) = delete;
  FakeMiners& operator=(const FakeMiners&) = delete;

  std::vector<RecordedRequest> requests(const std::string& address) const;
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

  // The most uploads (upgrade.cgi, upgrade_clear.cgi) that were in progress
  // at one moment, over all miners: from a request's header until its answer
  // starts (so a client holding its answer is never still counted), counting the requests that carry an Authorization header (or
  // every one, for a miner without authentication).
  std::size_t peakUploads() const;

  // From now on the answer to an upload (as counted above) waits until
  // peakUploads() has reached `atOnce`, for at most its reply's delay, and
  // comes at once after that: uploads that can overlap are sure to, however
  // late a loaded machine starts them.
  void holdUploads(std::size_t atOnce);

  // The most requests of any kind, challenged or not, that were in progress
  // at one moment over all miners, from a request's header until its answer
  // starts (the miner's delay included).
  std::size_t peakRequests() const;

  // The next request that reaches `address` on a connection that already
  // carried one is read whole, recorded and left unanswered, its connection
  // closed: a miner that closed an idle connection just as the client sent
  // on it again.
  void closeNextReused(const std::string& address);

  // The nonces `address` handed out so far go stale: an answer to one of
  // them is challenged anew, as a server does once a nonce's time is up.
  void forgetNonces(const std::string& address);

  // Replaces the reply of one path of one miner, for the following requests.
  void setReply(const std::string& address, const std::string& path, Reply reply);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_miner
