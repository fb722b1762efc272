// The fake miners' HTTP servers: one acceptor per miner address, one C++20
// coroutine per connection, all on one io_context served by a few threads.
// This is the library's only Boost.Beast translation unit.

#include <utility>  // before Boost under C++23

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "digest_check.hpp"
#include "fake_miner.hpp"
#include "internal.hpp"

namespace fake_miner {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

struct Miner {
  explicit Miner(MinerConfig c) : config(std::move(c)) {}

  Reply replyFor(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = config.replies.find(path);
    if (it != config.replies.end()) return it->second;
    Reply missing;
    missing.status = 404;
    missing.contentType = "text/html";
    missing.body = notFoundPage();
    return missing;
  }

  std::string issueNonce() {
    std::string nonce = newNonce();
    std::lock_guard lock(mutex);
    nonces.push_back(nonce);
    issued.insert(nonce);
    if (nonces.size() > 4096) {
      issued.erase(nonces.front());
      nonces.pop_front();
    }
    return nonce;
  }

  bool knows(const std::string& nonce) {
    std::lock_guard lock(mutex);
    return issued.contains(nonce);
  }

  // After an accepted upgrade: silent until then (or for good), then back
  // with the new build time, if one is set.
  void restart() {
    const Reboot& r = *config.reboot;
    std::lock_guard lock(mutex);
    silentForever = r.forever;
    silentUntil = std::chrono::steady_clock::now() + r.silence;
    silentConnectionsLeft = r.silentConnections;
    if (r.newBuild) {
      Reply& info = config.replies["/cgi-bin/get_system_info.cgi"];
      info.body = withBuild(info.body, *r.newBuild);
    }
  }

  bool silent() {
    std::lock_guard lock(mutex);
    return silentForever || std::chrono::steady_clock::now() < silentUntil ||
           silentConnectionsLeft > 0;
  }

  // A connection closed unanswered while silent.
  void refused() {
    std::lock_guard lock(mutex);
    if (std::chrono::steady_clock::now() >= silentUntil && silentConnectionsLeft > 0)
      --silentConnectionsLeft;
  }

  // True once for each closeReused asked for.
  bool takeCloseReused() {
    std::lock_guard lock(mutex);
    if (closeReused == 0) return false;
    --closeReused;
    return true;
  }

  MinerConfig config;  // replies guarded by mutex; the rest fixed
  std::mutex mutex;
  std::deque<std::string> nonces;                     // guarded by mutex
  std::set<std::string> issued;                       // guarded by mutex
  bool silentForever = false;                         // guarded by mutex
  int closeReused = 0;                                // guarded by mutex
  int silentConnectionsLeft = 0;                      // guarded by mutex
  std::chrono::steady_clock::time_point silentUntil;  // guarded by mutex
};

// A request body kept whole, or, when nothing needs it whole, only its first
// and last bytes: enough for the form's head and closing boundary. Large
// uploads then cost a standalone fake miner neither memory nor copies, so
// that many of them on one machine stand in for miners with CPUs of their
// own.
struct KeptBody {
  static constexpr std::size_t kEnds = 64 * 1024;

  struct value_type {
    bool keepAll = true;
    std::string head;  // the whole body when keepAll, else its first kEnds bytes
    std::string tail;  // unless keepAll: its last kEnds bytes at least (those after head)
    std::uint64_t size = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length && body_.keepAll) body_.head.reserve(*length);
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t taken = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        append(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()));
        taken += buffer.size();
      }
      ec = {};
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    void append(std::string_view bytes) {
      body_.size += bytes.size();
      if (body_.keepAll) {
        body_.head.append(bytes);
        return;
      }
      const std::size_t toHead = std::min(bytes.size(), kEnds - body_.head.size());
      body_.head.append(bytes.substr(0, toHead));
      bytes.remove_prefix(toHead);
      // The tail grows to twice its size before it is cut back, so each
      // byte is moved at most once more.
      body_.tail.append(bytes);
      if (body_.tail.size() > 2 * kEnds) body_.tail.erase(0, body_.tail.size() - kEnds);
    }

    value_type& body_;
  };
};

bool isUpload(std::string_view path) {
  return path == "/cgi-bin/upgrade.cgi" || path == "/cgi-bin/upgrade_clear.cgi";
}

// Counts requests in progress and keeps the highest count seen.
class RequestGauge {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    peak_ = std::max(peak_, ++now_);
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --now_;
  }
  std::size_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  // Once set, answers wait for this peak (see FakeMiners::holdUploads).
  void holdUntilPeak(std::size_t atOnce) {
    std::lock_guard lock(mutex_);
    holdUntil_ = atOnce;
  }
  bool holding() const {
    std::lock_guard lock(mutex_);
    return holdUntil_ > 0;
  }
  bool held() const {
    std::lock_guard lock(mutex_);
    return peak_ < holdUntil_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t now_ = 0;   // guarded by mutex_
  std::size_t peak_ = 0;  // guarded by mutex_
  std::size_t holdUntil_ = 0;  // guarded by mutex_
};

// One request in progress for as long as it lives, also when the
// connection's coroutine is destroyed at shutdown.
class InProgress {
 public:
  explicit InProgress(RequestGauge& gauge) : gauge_(gauge) { gauge_.enter(); }
  ~InProgress() { gauge_.leave(); }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;

 private:
  RequestGauge& gauge_;
};

struct Gauges {
  RequestGauge uploads;   // authorized uploads
  RequestGauge requests;  // every request, challenged or not
};

std::string statusLine(int status) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

awaitable<void> pause(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  beast::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

awaitable<bool> writeRaw(tcp::socket& socket, std::string_view bytes) {
  beast::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

// Waits until the client closes the connection (or the server stops).
awaitable<void> waitForClose(tcp::socket& socket) {
  char sink[512];
  beast::error_code ec;
  while (!ec) {
    co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
  }
}

// Delivers `reply` as its behaviour says. Returns false when the connection
// is done.
awaitable<bool> deliver(tcp::socket& socket, const Reply& reply, bool keepAlive) {
  std::string body = reply.body;
  std::string head = statusLine(reply.status) + "Server: fake-miner\r\n";
  if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";

  switch (reply.behaviour) {
    case Behaviour::normal:
    case Behaviour::oneBytePerSecond: {
      if (reply.gzip) {
        body = gzipped(body);
        head += "Content-Encoding: gzip\r\n";
      }
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
      const std::string whole = head + body;
      if (reply.behaviour == Behaviour::normal) {
        if (!co_await writeRaw(socket, whole)) co_return false;
        co_return keepAlive;
      }
      for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0) co_await pause(std::chrono::seconds(1));
        if (!co_await writeRaw(socket, std::string_view(whole).substr(i, 1))) co_return false;
      }
      co_return keepAlive;
    }
    case Behaviour::hangAfterHeaders:
      head += "Content-Length: " + std::to_string(std::max<size_t>(body.size(), 1)) + "\r\n\r\n";
      if (co_await writeRaw(socket, head)) co_await waitForClose(socket);
      co_return false;
    case Behaviour::resetMidBody: {
      if (body.size() < 2) body = R"({"minertype":"reset"})";
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      co_await writeRaw(socket, head + body.substr(0, body.size() / 2));
      beast::error_code ec;
      socket.set_option(asio::socket_base::linger(true, 0), ec);
      socket.close(ec);
      co_return false;
    }
    case Behaviour::endlessBody: {
      head += "Connection: close\r\n\r\n{\"minertype\":\"";
      if (!co_await writeRaw(socket, head)) co_return false;
      const std::string chunk(64 * 1024, 'a');
      while (co_await writeRaw(socket, chunk)) {
      }
      co_return false;
    }
    case Behaviour::garbage:
      co_await writeRaw(socket,
                        std::string("\x16\x03\x01\x02\x00garbage, not HTTP at all\r\n\r\n", 33));
      co_return false;
    case Behaviour::closeAtOnce:
      co_return false;
    case Behaviour::hugeBody: {
      const std::string opening = R"({"minertype":")", closing = R"("})";
      const size_t total = std::max(reply.hugeBytes, opening.size() + closing.size());
      head += "Content-Length: " + std::to_string(total) + "\r\n";
      head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
      if (!co_await writeRaw(socket, head + opening)) co_return false;
      size_t left = total - opening.size() - closing.size();
      const std::string chunk(1024 * 1024, 'a');
      while (left > 0) {
        const size_t n = std::min(left, chunk.size());
        if (!co_await writeRaw(socket, std::string_view(chunk).substr(0, n))) co_return false;
        left -= n;
      }
      if (!co_await writeRaw(socket, closing)) co_return false;
      co_return keepAlive;
    }
  }
  co_return false;
}

awaitable<bool> challenge(tcp::socket& socket, Miner& miner, bool withHeader, bool keepAlive) {
  std::string head = statusLine(401) + "Server: fake-miner\r\nContent-Type: text/html\r\n";
  if (withHeader) {
    const DigestSettings& d = miner.config.digest;
    head += "WWW-Authenticate: " +
            (d.rawChallenge ? *d.rawChallenge : challengeFor(d, miner.issueNonce())) + "\r\n";
  }
  const std::string body = unauthorizedPage();
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
  if (!co_await writeRaw(socket, head + body)) co_return false;
  co_return keepAlive;
}

std::atomic<std::uint64_t> connections{0};

template <class Fields>
RecordedRequest recordOf(const Miner& miner, std::uint64_t connection,
                         const http::request_header<Fields>& header) {
  RecordedRequest record;
  record.miner = miner.config.address;
  record.connection = connection;
  record.method = std::string(header.method_string());
  record.target = std::string(header.target());
  for (const auto& field : header) {
    record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return record;
}

// Closes a connection whose request body was never read, as lighttpd does:
// the answer is already sent, so the sending side is shut and whatever the
// client still sends is discarded until it closes. Closing at once would
// reset the connection with unread bytes and could destroy the answer before
// the client reads it.
awaitable<void> lingeringClose(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  co_await waitForClose(socket);
}

// Reads the rest of the request as Beast's async_read does, but up to 1 MiB
// at a time where Beast reads 64 KiB: one process serves every miner, and a
// large upload's many small reads would make it, not the client measured,
// the bottleneck of a benchmark.
awaitable<void> readBody(tcp::socket& socket, beast::flat_buffer& buffer,
                         http::request_parser<KeptBody>& parser, beast::error_code& ec) {
  constexpr std::size_t kReadSize = std::size_t{1} << 20;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
      } else if (ec) {
        co_return;
      } else if (used > 0) {
        continue;
      }
    }
    const std::size_t got = co_await socket.async_read_some(
        buffer.prepare(kReadSize), asio::redirect_error(use_awaitable, ec));
    buffer.commit(got);
    if (ec == asio::error::eof) {
      ec = {};
      if (buffer.size() > 0) buffer.consume(parser.put(buffer.data(), ec));
      if (!ec) parser.put_eof(ec);
      if (!ec && !parser.is_done()) ec = http::error::partial_message;
      co_return;
    }
    if (ec) co_return;
  }
}

awaitable<void> serve(Miner& miner, Recorder& recorder, Gauges& gauges, bool keepBodies,
                      tcp::socket socket) {
  const std::uint64_t connection = ++connections;
  bool reused = false;  // an earlier request came on this connection
  beast::flat_buffer buffer;
  const AuthMode mode = miner.config.auth;
  // An auth-int answer covers the whole body, so its check needs it.
  const bool authInt =
      mode == AuthMode::digest && miner.config.digest.qop.find("auth-int") != std::string::npos;
  const bool keepAll = keepBodies || authInt;
  for (;;) {
    http::request_parser<KeptBody> parser;
    parser.get().body().keepAll = keepAll;
    parser.body_limit(std::uint64_t{4} << 30);
    beast::error_code ec;
    co_await http::async_read_header(socket, buffer, parser,
                                     asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    // A restarting miner answers nothing; the request is not recorded.
    if (miner.silent()) break;
    std::optional<InProgress> inProgress(std::in_place, gauges.requests);

    // Judged by its header alone: a request with a body that carries no
    // acceptable answer gets its challenge before the body is read.
    const bool hasBody = parser.chunked() || parser.content_length().value_or(0) > 0;
    const bool hasAuthorization = parser.get().count(http::field::authorization) > 0;
    if (hasBody && !miner.config.readBodyFirst && mode != AuthMode::none &&
        !(authInt && hasAuthorization)) {
      RecordedRequest record = recordOf(miner, connection, parser.get());
      if (mode == AuthMode::digest && hasAuthorization) {
        record.authorized = answerIsValid(
            miner.config.digest, *record.header("Authorization"), record.method, record.target,
            "", [&miner](const std::string& nonce) { return miner.knows(nonce); });
      }
      if (!record.authorized) {
        recorder.add(std::move(record));
        if (hasAuthorization && miner.config.resetRefusedAnswers) {
          beast::error_code ec;
          socket.set_option(asio::socket_base::linger(true, 0), ec);
          socket.close(ec);
          co_return;
        }
        co_await pause(miner.config.delay);
        inProgress.reset();
        co_await challenge(socket, miner, mode != AuthMode::noChallenge, false);
        co_await lingeringClose(socket);
        co_return;
      }
    }

    std::optional<InProgress> upload;
    // A request stops counting as its answer starts, so that a client
    // that has its answer and moves on is never counted twice.
    const auto answering = [&] {
      inProgress.reset();
      upload.reset();
    };
    // Only the exchange that carries the upload counts: a challenged first
    // exchange may still be finishing here while its client has moved on.
    const std::string target(parser.get().target());
    if ((mode == AuthMode::none || hasAuthorization) && isUpload(target.substr(0, target.find('?'))))
      upload.emplace(gauges.uploads);
    co_await readBody(socket, buffer, parser, ec);
    if (ec) break;
    http::request<KeptBody> request = parser.release();
    KeptBody::value_type& body = request.body();

    RecordedRequest record = recordOf(miner, connection, request.base());
    const std::string path = record.target.substr(0, record.target.find('?'));
    const auto authorization = record.header("Authorization");
    if (mode == AuthMode::digest && authorization) {
      record.authorized = answerIsValid(
          miner.config.digest, *authorization, record.method, record.target, body.head,
          [&miner](const std::string& nonce) { return miner.knows(nonce); });
    }
    record.bodySize = body.size;
    if (auto type = record.header("Content-Type")) {
      record.form = body.keepAll ? parseForm(*type, body.head)
                                 : parseFormEnds(*type, body.head, body.tail, body.size);
    }
    if (body.keepAll) record.body = std::move(body.head);
    const bool authorized = record.authorized;
    recorder.add(std::move(record));
    const bool keepAlive = request.keep_alive();
    // The whole request was read, so the close is an orderly one (no reset)
    // that the client sees only once it waits for the answer.
    if (std::exchange(reused, true) && miner.takeCloseReused()) break;

    co_await pause(miner.config.delay);
    bool goOn;
    if (mode == AuthMode::noChallenge) {
      answering();
      goOn = co_await challenge(socket, miner, false, keepAlive);
    } else if (mode == AuthMode::rejectAll || (mode == AuthMode::digest && !authorized)) {
      answering();
      goOn = co_await challenge(socket, miner, true, keepAlive);
    } else {
      const Reply reply = miner.replyFor(path);
      if (upload && gauges.uploads.holding()) {
        // In short steps, for at most the reply's delay.
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        while (gauges.uploads.held() && std::chrono::steady_clock::now() < until)
          co_await pause(std::chrono::milliseconds(10));
      } else {
        co_await pause(reply.delay);
      }
      // A miner that restarts before its answer leaves (closeAtOnce) has
      // taken the firmware all the same.
      const bool accepted =
          isUpload(path) &&
          (reply.behaviour == Behaviour::normal || reply.behaviour == Behaviour::closeAtOnce) &&
          reply.body.find(R"("stats":"success")") != std::string::npos;
      // Silent before the answer leaves, so that a client that has the
      // answer never finds the miner still up.
      if (accepted && miner.config.reboot) miner.restart();
      answering();
      goOn = co_await deliver(socket, reply, keepAlive);
      if (accepted && miner.config.reboot) goOn = false;
    }
    if (!goOn) break;
  }
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

awaitable<void> acceptLoop(Miner& miner, Recorder& recorder, Gauges& gauges, bool keepBodies,
                           tcp::acceptor& acceptor) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) continue;
    if (miner.silent()) {
      miner.refused();
      socket.close(ec);
      continue;
    }
    asio::co_spawn(acceptor.get_executor(),
                   serve(miner, recorder, gauges, keepBodies, std::move(socket)), asio::detached);
  }
}

}  // namespace

struct FakeMiners::Impl {
  explicit Impl(Options options) : recorder(std::move(options)) {}

  Miner& find(const std::string& address) {
    for (auto& miner : miners) {
      if (miner->config.address == address) return *miner;
    }
    throw std::invalid_argument("no fake miner at " + address);
  }

  Recorder recorder;
  Gauges gauges;
  asio::io_context io;
  std::vector<std::unique_ptr<Miner>> miners;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
};

FakeMiners::FakeMiners(std::vector<MinerConfig> configs, Options options)
    : impl_(std::make_unique<Impl>(options)) {
  // Bodies are needed whole when they are kept or written to the record.
  const bool keepBodies = options.keepBodies || !options.recordDir.empty();
  for (auto& config : configs) {
    auto miner = std::make_unique<Miner>(std::move(config));
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(miner->config.address, ec),
                                 miner->config.port);
    if (!ec) acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw std::runtime_error("fake miner " + miner->config.address + ":" +
                               std::to_string(miner->config.port) + ": " + ec.message());
    }
    asio::co_spawn(impl_->io,
                   acceptLoop(*miner, impl_->recorder, impl_->gauges, keepBodies, *acceptor),
                   asio::detached);
    impl_->miners.push_back(std::move(miner));
    impl_->acceptors.push_back(std::move(acceptor));
  }
  for (int i = 0; i < std::max(1, options.threads); ++i) {
    impl_->threads.emplace_back([this] { impl_->io.run(); });
  }
}

FakeMiners::~FakeMiners() {
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  // Destroying the io_context destroys the suspended coroutines and with
  // them every open connection; the acceptors go after that.
}

std::vector<RecordedRequest> FakeMiners::requests(const std::string& address) const {
  return impl_->recorder.of(address);
}

std::vector<RecordedRequest> FakeMiners::requests() const { return impl_->recorder.all(); }

void FakeMiners::clearRequests() { impl_->recorder.clear(); }

std::size_t FakeMiners::peakUploads() const { return impl_->gauges.uploads.peak(); }

void FakeMiners::holdUploads(std::size_t atOnce) { impl_->gauges.uploads.holdUntilPeak(atOnce); }

std::size_t FakeMiners::peakRequests() const { return impl_->gauges.requests.peak(); }

void FakeMiners::closeNextReused(const std::string& address) {
  Miner& miner = impl_->find(address);
  std::lock_guard lock(miner.mutex);
  ++miner.closeReused;
}

void FakeMiners::forgetNonces(const std::string& address) {
  Miner& miner = impl_->find(address);
  std::lock_guard lock(miner.mutex);
  miner.nonces.clear();
  miner.issued.clear();
}

void FakeMiners::setReply(const std::string& address, const std::string& path, Reply reply) {
  Miner& miner = impl_->find(address);
  std::lock_guard lock(miner.mutex);
  miner.config.replies[path] = std::move(reply);
}

}  // namespace fake_miner
