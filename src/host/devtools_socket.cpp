#include "host/devtools_socket.hpp"
#include "platform/error_text.hpp"
#include "text/text.hpp"

#include <utility>  // Boost 1.74 under C++23 needs it before its headers

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>

namespace host {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The one place where Beast's and Asio's error codes become Error.
// The system's own errors (a refused or reset connection) take their text
// from the platform, which gives it in UTF-8 on every system.
Error socketError(const std::string& step, const beast::error_code& ec) {
  const std::string text = ec.category() == boost::system::system_category()
                               ? platform::systemCodeText(ec.value())
                               : ec.message();
  return Error{"websocket " + step + ": " + text};
}

struct Endpoint {
  tcp::endpoint address;
  std::string hostAndPort;  // for the Host header
  std::string target;
};

Result<Endpoint> parseEndpoint(const std::string& url) {
  auto bad = [&url] { return fail("websocket: bad endpoint " + url); };
  const std::string scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) return bad();
  std::string rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  Endpoint endpoint;
  endpoint.hostAndPort = rest.substr(0, slash);
  endpoint.target = slash == std::string::npos ? "/" : rest.substr(slash);
  auto split = text::splitHostPort(endpoint.hostAndPort);
  if (!split) return bad();
  beast::error_code ec;
  auto address = net::ip::make_address(split->host, ec);
  if (ec) return bad();
  endpoint.address = tcp::endpoint(address, split->port);
  return endpoint;
}

}  // namespace

struct DevToolsSocket::Impl {
  net::io_context io{1};
  websocket::stream<beast::tcp_stream> ws{io};
  // A message is read straight into the text handed on: an answer can be a
  // whole table of rows, tens of megabytes, not to be copied once more.
  std::string incoming;
  std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>>
      buffer;                      // over `incoming`, made anew for each message
  std::deque<std::string> outbox;  // I/O thread only; front() is being written
  std::atomic<bool> ended{false};
  std::function<void(std::string)> onMessage;
  std::function<void(const Error&)> onEnd;
  std::thread thread;

  void readNext() {
    // Evaluation results can be large (a whole table of rows).
    buffer.emplace(incoming, 256u << 20);
    ws.async_read(*buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) return finish(socketError("read", ec));
      buffer.reset();
      onMessage(std::exchange(incoming, {}));
      if (!ended) readNext();
    });
  }

  void writeNext() {
    ws.text(true);
    ws.async_write(net::buffer(outbox.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) return finish(socketError("write", ec));
      outbox.pop_front();
      if (!outbox.empty()) writeNext();
    });
  }

  // On the I/O thread. The browser never sends a close frame (it just goes
  // away), so neither do we: closing the TCP socket cancels what is pending.
  void finish(const Error& why) {
    if (ended.exchange(true)) return;
    if (onEnd) onEnd(why);
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

DevToolsSocket::DevToolsSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevToolsSocket::~DevToolsSocket() { close(); }

Result<std::unique_ptr<DevToolsSocket>> DevToolsSocket::connect(const std::string& url,
                                                                const std::string& origin,
                                                                std::chrono::milliseconds limit) {
  auto endpoint = parseEndpoint(url);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto impl = std::make_unique<Impl>();
  auto& ws = impl->ws;
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
    request.set(beast::http::field::origin, origin);
  }));
  // Evaluation results can be large (a whole table of rows).
  ws.read_message_max(256u << 20);

  Status outcome = fail("websocket: not connected");
  websocket::response_type response;
  beast::get_lowest_layer(ws).expires_after(limit);
  beast::get_lowest_layer(ws).async_connect(endpoint->address, [&](beast::error_code ec) {
    if (ec) {
      outcome = std::unexpected(socketError("connect", ec));
      return;
    }
    // Every command is a small message whose caller waits for the answer:
    // send each at once instead of holding it back for an earlier one's
    // acknowledgement.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(net::ip::tcp::no_delay(true), ignored);
    ws.async_handshake(response, endpoint->hostAndPort, endpoint->target,
                       [&](beast::error_code ec) {
                         if (!ec) {
                           outcome = {};
                         } else if (ec == websocket::error::upgrade_declined) {
                           // A refused origin is answered with an HTTP status, which Beast's
                           // error code does not carry.
                           outcome = fail("websocket handshake: " + ec.message() + " (HTTP " +
                                          std::to_string(response.result_int()) + ")");
                         } else {
                           outcome = std::unexpected(socketError("handshake", ec));
                         }
                       });
  });
  impl->io.run();
  impl->io.restart();
  if (!outcome) return std::unexpected(outcome.error());
  beast::get_lowest_layer(ws).expires_never();
  return std::unique_ptr<DevToolsSocket>(new DevToolsSocket(std::move(impl)));
}

void DevToolsSocket::run(std::function<void(std::string)> onMessage,
                         std::function<void(const Error&)> onEnd) {
  Impl* impl = impl_.get();
  impl->onMessage = std::move(onMessage);
  impl->onEnd = std::move(onEnd);
  net::post(impl->io, [impl] { impl->readNext(); });
  impl->thread = std::thread([impl] { impl->io.run(); });
}

Status DevToolsSocket::send(std::string text) {
  Impl* impl = impl_.get();
  if (impl->ended) return fail("websocket: connection closed");
  net::post(impl->io, [impl, text = std::move(text)]() mutable {
    if (impl->ended) return;
    impl->outbox.push_back(std::move(text));
    if (impl->outbox.size() == 1) impl->writeNext();
  });
  return {};
}

void DevToolsSocket::close() {
  Impl* impl = impl_.get();
  if (impl->io.get_executor().running_in_this_thread()) {
    impl->finish(Error{"websocket: closed"});
    return;
  }
  if (!impl->thread.joinable()) {
    // Never ran: nothing else touches the socket.
    impl->ended = true;
    beast::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
    return;
  }
  net::post(impl->io, [impl] { impl->finish(Error{"websocket: closed"}); });
  impl->thread.join();
}

}  // namespace host
