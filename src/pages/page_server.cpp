#include <utility>  // before Boost: its headers need it under C++23

#include "pages/page_server.hpp"

#include "diagnostics/diagnostics.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "pages/assets.hpp"
#include "pages/file_server.hpp"
#include "platform/error_text.hpp"
#include "text/text.hpp"

namespace pages {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Bounds of one request; browsers stay far below both.
constexpr std::uint32_t maxHeaderBytes = 1 << 20;
constexpr std::uint64_t maxBodyBytes = 1 << 20;
// Bytes sent per write while streaming a body.
constexpr std::size_t chunkBytes = 64 * 1024;
// What is read and thrown away after the last answer on a connection, so the
// client gets to read that answer before the socket closes.
constexpr std::size_t drainBytes = 1 << 20;

// The one place where the socket library's errors become ours.
// The system's own errors take their text from the platform (UTF-8 on
// every system); Asio's others keep theirs.
std::string reasonOf(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() ? platform::systemCodeText(ec.value())
                                                           : ec.message();
}

Error listenError(const std::string& address, std::string_view step, std::string_view reason) {
  return Error{"listen tcp " + address + ": " + std::string(step) + ": " + std::string(reason)};
}

// IMF-fixdate, the form of the Date header.
std::string httpDate(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto secs = floor<seconds>(now);
  auto day = floor<days>(secs);
  year_month_day date{day};
  hh_mm_ss time{secs - day};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                weekdays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                months[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The answer to a request that could not be read, or nothing when the
// connection simply ended.
std::optional<FileResponse> answerToReadError(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
      ec == http::error::end_of_stream || ec == http::error::partial_message) {
    return std::nullopt;
  }
  if (ec == http::error::header_limit) {
    return errorResponse(431, "431 Request Header Fields Too Large");
  }
  if (ec == http::error::body_limit) return errorResponse(413, "413 Request Entity Too Large");
  return errorResponse(400, "400 Bad Request");
}

// One connection: read a request, answer it, and again while the client
// keeps the connection. Lives as long as an operation on it is pending.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : socket_(std::move(socket)), chunk_(chunkBytes) {}

  void start() { readRequest(); }

 private:
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(maxHeaderBytes);
    parser_->body_limit(maxBodyBytes);
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(const beast::error_code& ec) {
    if (ec) {
      if (auto answer = answerToReadError(ec)) send(std::move(*answer), 11, false);
      return;
    }
    const auto& request = parser_->get();
    FileRequest fileRequest{
        std::string(request.method_string()),
        std::string(request.target()),
        std::string(request[http::field::range]),
        std::string(request[http::field::if_range]),
        std::string(request[http::field::if_match]),
        std::string(request[http::field::if_none_match]),
    };
    FileResponse response = serveFile(FS, fileRequest);
    bool keepAlive = request.keep_alive() && !response.closeConnection;
    send(std::move(response), request.version(), keepAlive);
  }

  void send(FileResponse response, unsigned version, bool keepAlive) {
    response_ = std::move(response);
    keepAlive_ = keepAlive;
    header_ = {};
    header_.version(version);
    header_.result(response_.status);
    header_.set(http::field::date, httpDate(std::chrono::system_clock::now()));
    for (const auto& [name, value] : response_.headers) header_.set(name, value);
    if (response_.status != 304) header_.content_length(response_.contentLength);
    header_.keep_alive(keepAlive);
    serializer_.emplace(header_);
    http::async_write_header(socket_, *serializer_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (!ec) self->writeBody();
                             });
  }

  void writeBody() {
    auto n = response_.body.read(chunk_);
    if (!n) return;  // the file failed mid-answer: drop the connection
    if (*n == 0) {
      finishResponse();
      return;
    }
    net::async_write(socket_, net::buffer(chunk_.data(), *n),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->writeBody();
                     });
  }

  void finishResponse() {
    if (keepAlive_) {
      readRequest();
      return;
    }
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    drain();
  }

  // Closing with unread input would reset the connection and could destroy
  // the answer before the client reads it: read until the client closes.
  void drain() {
    socket_.async_read_some(net::buffer(chunk_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (!ec && self->drained_ < drainBytes) self->drain();
                            });
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  FileResponse response_;
  bool keepAlive_ = false;
  http::response<http::empty_body> header_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  std::vector<char> chunk_;
  std::size_t drained_ = 0;
};

}  // namespace

struct PageServer::Impl {
  // Destroyed in reverse order: the socket objects before their context,
  // whose destruction ends the connections still pending in it.
  std::unique_ptr<net::io_context> context = std::make_unique<net::io_context>(1);
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry;
  std::string address;
  std::thread thread;

  void accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) return;
      if (ec) {
        // Out of descriptors or a connection gone before it was taken: the
        // listening socket is fine, try again shortly.
        retry->expires_after(std::chrono::milliseconds(10));
        retry->async_wait([this](beast::error_code waitError) {
          if (!waitError) accept();
        });
        return;
      }
      beast::error_code ignored;
      // Headers and bodies go out in separate writes: do not let the second
      // wait for the first one's acknowledgement.
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket))->start();
      accept();
    });
  }

  void run() {
    for (;;) {
      try {
        context->run();
        return;
      } catch (const std::exception& e) {
        // A failed allocation while answering one request ends that
        // connection, not the server.
        diagnostics::outputLine(std::string("page server: ") + e.what());
      }
    }
  }
};

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() { stop(); }

Result<std::unique_ptr<PageServer>> PageServer::listen(const std::string& address) {
  if (address.rfind(':') == std::string::npos)
    return std::unexpected(listenError(address, "address", "missing port"));
  auto split = text::splitHostPort(address);
  if (!split) return std::unexpected(listenError(address, "address", "invalid port"));
  const std::string& host = split->host;
  const unsigned long port = split->port;
  beast::error_code ec;
  auto ip = net::ip::make_address(host, ec);
  if (ec) return std::unexpected(listenError(address, "address", reasonOf(ec)));
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));

  auto impl = std::make_unique<Impl>();
  impl->acceptor.emplace(*impl->context);
  impl->retry.emplace(*impl->context);
  tcp::acceptor& acceptor = *impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) {
    return std::unexpected(listenError(address, "socket", reasonOf(ec)));
  }
  if (acceptor.bind(endpoint, ec); ec) {
    return std::unexpected(listenError(address, "bind", reasonOf(ec)));
  }
  if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected(listenError(address, "listen", reasonOf(ec)));
  }
  tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(listenError(address, "local address", reasonOf(ec)));
  std::string localHost = local.address().to_string();
  if (local.address().is_v6()) localHost = "[" + localHost + "]";
  impl->address = localHost + ":" + std::to_string(local.port());
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

std::string PageServer::localAddress() const { return impl_->address; }

void PageServer::serveInBackground() {
  if (impl_->thread.joinable() || !impl_->context) return;
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void PageServer::stop() {
  if (!impl_->context) return;
  impl_->context->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->retry.reset();
  impl_->acceptor.reset();
  impl_->context.reset();
}

}  // namespace pages
