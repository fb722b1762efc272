/*
 * Exercises the page server end to end: real HTTP requests go over loopback sockets, and the
 * answers are compared with the embedded page files. Most tests share one server, started before
 * the first of them and deleted after the last, and open their own client connections to it. A
 * client runs its own I/O context on the test's thread, one operation at a time, while the server
 * answers from its background thread. The listening and stopping tests create separate servers,
 * because they need control over when serving starts and ends.
 */
#include <utility>  // before Boost: its headers need it under C++23

#include "pages/page_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>

#include "pages/assets.hpp"
#include "pages/embedded_files.hpp"

namespace pages {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Response = http::response<http::string_body>;

// A client connection that sends raw request text and reads answers with a
// parser none of us wrote. Every step fails the test after a few seconds
// instead of waiting for ever.
class Connection {
  // Starts an operation (which returns a future) under a time limit and
  // runs it to its end.
  template <class Start>
  auto run(Start start) {
    // Sets the limit anew for this operation. If it overruns, the stream completes it with a
    // timeout error, so the run below still returns and the test fails through the exception.
    stream_.expires_after(std::chrono::seconds(10));
    auto future = start();
    // Running out of work leaves the context stopped. Without the restart, the second operation on
    // a connection would find run() returning at once and then block in get() on a future nobody
    // completes.
    context_.restart();
    context_.run();
    return future.get();  // rethrows the operation's error
  }

 public:
  explicit Connection(const std::string& address) {
    std::size_t colon = address.rfind(':');
    tcp::endpoint endpoint(net::ip::make_address(address.substr(0, colon)),
                           static_cast<unsigned short>(std::stoi(address.substr(colon + 1))));
    run([&] { return stream_.async_connect(endpoint, net::use_future); });
  }

  void send(const std::string& raw) {
    // The buffer only refers to `raw`; that is enough because run returns after the whole text was
    // written.
    run([&] { return net::async_write(stream_, net::buffer(raw), net::use_future); });
  }

  // Reads exactly one answer. Bytes received beyond its end stay in buffer_ for the next call,
  // which is what lets pipelined answers be read one by one.
  Response read(bool head = false) {
    http::response_parser<http::string_body> parser;
    // 64 MiB in place of Beast's default limit, which a large page file could exceed.
    parser.body_limit(64 << 20);
    parser.skip(head);  // a HEAD answer has no body whatever its length says
    run([&] { return http::async_read(stream_, buffer_, parser, net::use_future); });
    return parser.release();
  }

  // Each line in `extraHeaders` must carry its own "\r\n", since the blank line that ends the
  // header is appended right after it. The method decides how the answer is read: a HEAD answer
  // read as a GET would wait for body bytes that do not come.
  Response get(const std::string& target, const std::string& extraHeaders = "",
               const std::string& method = "GET") {
    send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
    return read(method == "HEAD");
  }

  // True when the server closed the connection (and sent nothing more).
  bool closedByServer() {
    char byte;
    try {
      run([&] { return stream_.async_read_some(net::buffer(&byte, 1), net::use_future); });
    } catch (const boost::system::system_error& e) {
      // A close with unread input may arrive as a reset instead of an orderly end, so both count.
      // The time limit's error is neither, so a connection left open gives false after ten
      // seconds.
      return e.code() == net::error::eof || e.code() == net::error::connection_reset;
    }
    return false;
  }

 private:
  // Declared before the stream, which is built on it and must be destroyed first.
  net::io_context context_;
  beast::tcp_stream stream_{context_};
  beast::flat_buffer buffer_;
};

std::string asset(std::string_view path) { return std::string(assets().at(path)); }

// Returns the first match, for files whose full name the tests do not spell out. A missing file
// throws, because ASSERT macros cannot be used in a function that returns a value; the test
// framework reports the exception as a failure.
std::string pathEndingWith(std::string_view prefix, std::string_view suffix) {
  for (const EmbeddedFile& f : embeddedFiles()) {
    if (f.path.starts_with(prefix) && f.path.ends_with(suffix)) return std::string(f.path);
  }
  throw std::runtime_error("no page file " + std::string(prefix) + "*" + std::string(suffix));
}

class PageServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so test runs side by side do not collide. If
  // listening fails, the assertion leaves before server_ is set.
  static void SetUpTestSuite() {
    auto listening = PageServer::listen("127.0.0.1:0");
    ASSERT_TRUE(listening.has_value()) << listening.error().message;
    server_ = std::move(*listening).release();
    server_->serveInBackground();
  }
  static void TearDownTestSuite() {
    // The destructor calls stop, which joins the background thread before the socket objects go
    // away.
    delete server_;
    server_ = nullptr;
  }

  static std::string address() { return server_->localAddress(); }

  static PageServer* server_;
};

PageServer* PageServerTest::server_ = nullptr;

TEST_F(PageServerTest, LocalAddressIsLoopbackWithTheChosenPort) {
  std::smatch m;
  // The match results point into this string, so it has to be a named variable that outlives them.
  std::string text = address();
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << text;
  EXPECT_NE(std::stoi(m[1]), 0);
}

TEST_F(PageServerTest, RootAnswersWithTheEntryDocument) {
  Connection c(address());
  Response r = c.get("/");
  EXPECT_EQ(r.result_int(), 200u);
  EXPECT_EQ(r.body(), asset("/index.html"));
  EXPECT_EQ(r[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(r[http::field::content_length], std::to_string(asset("/index.html").size()));
  EXPECT_EQ(r[http::field::accept_ranges], "bytes");
  EXPECT_EQ(r.count(http::field::last_modified), 0u);
}

// Every page file, all on one kept-alive connection, as the browser fetches them.
TEST_F(PageServerTest, EveryPageFileAnswersWithItsBytesAndType) {
  const std::map<std::string, std::string> typeByExtension = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".map", "text/plain; charset=utf-8"},
  };
  Connection c(address());
  std::size_t served = 0;
  for (const EmbeddedFile& f : embeddedFiles()) {
    std::string path(f.path);
    // Its own path answers with a redirect, not with the file's bytes.
    if (path == "/index.html") continue;  // answered at "/"
    // The last dot counts, so a name ending in ".js.map" is looked up as ".map".
    std::string extension = path.substr(path.find_last_of('.'));
    // A kind of file missing from the table stops the test here with its path, before the lookup
    // below could throw.
    ASSERT_TRUE(typeByExtension.contains(extension)) << "a new kind of page file: " << path;
    Response r = c.get(path);
    EXPECT_EQ(r.result_int(), 200u) << path;
    EXPECT_EQ(r.body(), f.contents) << path;
    EXPECT_EQ(r[http::field::content_type], typeByExtension.at(extension)) << path;
    EXPECT_EQ(r[http::field::content_length], std::to_string(f.contents.size())) << path;
    EXPECT_EQ(r[http::field::accept_ranges], "bytes") << path;
    EXPECT_EQ(r.count(http::field::last_modified), 0u) << path;
    EXPECT_TRUE(r.keep_alive()) << path;
    ++served;
  }
  // Exactly one file, the entry document, may have been skipped.
  EXPECT_EQ(served, embeddedFiles().size() - 1);
}

TEST_F(PageServerTest, LogoIsServedAndItsCapitalVariantIsNot) {
  Connection c(address());
  Response logo = c.get("/logo.png");
  EXPECT_EQ(logo.result_int(), 200u);
  EXPECT_EQ(logo.body(), asset("/logo.png"));
  EXPECT_EQ(logo[http::field::content_type], "image/png");
  EXPECT_EQ(c.get("/LOGO.PNG").result_int(), 404u);
}

TEST_F(PageServerTest, RedirectsToCanonicalPaths) {
  const std::string app = pathEndingWith("/js/app.", ".js");
  // Drops the four characters of "/js/", leaving the bare file name that the relative Location
  // carries.
  const std::string appName = app.substr(4);
  struct Case {
    std::string target;
    std::string location;
  };
  // "/js/index.html" is redirected by its ending alone: following "./" leads to "/js/", which is
  // itself a 404. For "/index.html/" the trailing slash decides, so the answer is "../index.html"
  // and not "./".
  const Case cases[] = {
      {"/index.html", "./"},
      {"/index.html?lang=zh", "./?lang=zh"},
      {"/js/index.html", "./"},
      {"/logo.png/", "../logo.png"},
      {"/logo.png/?v=2", "../logo.png?v=2"},
      {app + "/", "../" + appName},
      {"/index.html/", "../index.html"},
      {"/js/..", "../"},  // the root without its "/"
  };
  Connection c(address());
  for (const Case& k : cases) {
    Response r = c.get(k.target);
    EXPECT_EQ(r.result_int(), 301u) << k.target;
    EXPECT_EQ(r[http::field::location], k.location) << k.target;
    EXPECT_EQ(r[http::field::content_length], "0") << k.target;
    EXPECT_EQ(r.body(), "") << k.target;
  }
}

TEST_F(PageServerTest, PathsAreDecodedAndCleanedBeforeLookup) {
  // All of these come down to "/logo.png": "%2E" is an encoded dot, the query plays no part in the
  // lookup, and the last one is the absolute form, whose scheme and host are dropped.
  const char* targets[] = {"/js/../logo.png", "//logo.png",        "/./logo.png",
                           "/logo%2Epng",     "/logo.png?cache=1", "http://127.0.0.1/logo.png"};
  Connection c(address());
  for (const char* target : targets) {
    Response r = c.get(target);
    EXPECT_EQ(r.result_int(), 200u) << target;
    EXPECT_EQ(r.body(), asset("/logo.png")) << target;
  }
}

TEST_F(PageServerTest, EverythingElseIsNotFound) {
  const std::string app = pathEndingWith("/js/app.", ".js");
  std::string appUpper = app;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& ch : appUpper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Directories other than the root give neither a listing nor a redirect. "%00" decodes to a NUL
  // that has to count as part of the name, or the icon would be found. The ".." steps cannot climb
  // above the root, so the last target becomes "/etc/passwd", which is no page file.
  const std::string targets[] = {"/js",
                                 "/css",
                                 "/fonts",
                                 "/js/",
                                 "/fonts/",
                                 "/LOGO.PNG",
                                 "/Logo.png",
                                 "/INDEX.HTML",
                                 "/Index.html/",
                                 appUpper,
                                 "/nothing",
                                 "/logo.png.bak",
                                 "/favicon.ico%00",
                                 "/../../etc/passwd"};
  Connection c(address());
  for (const std::string& target : targets) {
    Response r = c.get(target);
    EXPECT_EQ(r.result_int(), 404u) << target;
    EXPECT_EQ(r.body(), "404 page not found") << target;
    EXPECT_EQ(r[http::field::content_type], "text/plain; charset=utf-8") << target;
    EXPECT_EQ(r["X-Content-Type-Options"], "nosniff") << target;
  }
}

TEST_F(PageServerTest, HonoursByteRanges) {
  const std::string logo = asset("/logo.png");
  const std::int64_t n = static_cast<std::int64_t>(logo.size());
  const std::string size = std::to_string(n);
  struct Case {
    std::string headers;
    unsigned status;
    std::string contentRange;  // empty: none
    std::string body;
  };
  // For a file of 5000 bytes, "-10" means the last ten, 4990-4999/5000, and an end past the file
  // is cut to 4999. A well-formed range that selects nothing gets 416 with the size; a malformed
  // one, such as 5-1, gets 416 without Content-Range. "0-,0-" asks for 10000 bytes, more than the
  // file, so the ranges are ignored. The expected bodies need a logo of at least 100 bytes.
  const Case cases[] = {
      {"Range: bytes=0-9\r\n", 206, "bytes 0-9/" + size, logo.substr(0, 10)},
      {"Range: bytes=5-5\r\n", 206, "bytes 5-5/" + size, logo.substr(5, 1)},
      {"Range: bytes=-10\r\n", 206,
       "bytes " + std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + size,
       logo.substr(logo.size() - 10)},
      {"Range: bytes=100-\r\n", 206, "bytes 100-" + std::to_string(n - 1) + "/" + size,
       logo.substr(100)},
      {"Range: bytes=10-999999999\r\n", 206, "bytes 10-" + std::to_string(n - 1) + "/" + size,
       logo.substr(10)},
      {"Range: bytes=-999999999\r\n", 206, "bytes 0-" + std::to_string(n - 1) + "/" + size, logo},
      {"Range: bytes= 0-1 \r\n", 206, "bytes 0-1/" + size, logo.substr(0, 2)},
      {"Range: bytes=" + size + "-\r\n", 416, "bytes */" + size,
       "invalid range: failed to overlap\n"},
      {"Range: bytes=-0\r\n", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"Range: bytes=5-1\r\n", 416, "", "invalid range\n"},
      {"Range: bytes=a-1\r\n", 416, "", "invalid range\n"},
      {"Range: pages=0-1\r\n", 416, "", "invalid range\n"},
      {"Range: bytes=0-,0-\r\n", 200, "", logo},  // more than the file: whole file
      {"Range: bytes=0-9\r\nIf-Range: \"tag\"\r\n", 200, "", logo},  // no validator matches
  };
  Connection c(address());
  for (const Case& k : cases) {
    Response r = c.get("/logo.png", k.headers);
    EXPECT_EQ(r.result_int(), k.status) << k.headers;
    // An absent field reads as an empty string, so an empty expectation checks that the header was
    // not sent.
    EXPECT_EQ(r[http::field::content_range], k.contentRange) << k.headers;
    EXPECT_EQ(r.body(), k.body) << k.headers;
    EXPECT_EQ(r[http::field::content_length], std::to_string(k.body.size())) << k.headers;
  }
}

TEST_F(PageServerTest, SeveralRangesAnswerAsMultipart) {
  const std::string logo = asset("/logo.png");
  const std::string size = std::to_string(logo.size());
  Connection c(address());
  // Six bytes in all, well below the file's size, so the ranges are honoured. "-2" after the comma
  // is a suffix range: in a file of 5000 bytes it selects 4998-4999.
  Response r = c.get("/logo.png", "Range: bytes=0-3, -2\r\n");
  ASSERT_EQ(r.result_int(), 206u);
  std::string type(r[http::field::content_type]);
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The server chooses the boundary, so it is taken from the header and used to rebuild the whole
  // body, down to the closing "--" after the last one.
  std::string boundary = type.substr(prefix.size());
  EXPECT_FALSE(boundary.empty());
  std::string expected = "--" + boundary + "\r\nContent-Range: bytes 0-3/" + size +
                         "\r\nContent-Type: image/png\r\n\r\n" + logo.substr(0, 4) + "\r\n--" +
                         boundary + "\r\nContent-Range: bytes " + std::to_string(logo.size() - 2) +
                         "-" + std::to_string(logo.size() - 1) + "/" + size +
                         "\r\nContent-Type: image/png\r\n\r\n" + logo.substr(logo.size() - 2) +
                         "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body(), expected);
  EXPECT_EQ(r[http::field::content_length], std::to_string(expected.size()));
}

TEST_F(PageServerTest, HeadAnswersWithoutBody) {
  const std::string logo = asset("/logo.png");
  Connection c(address());
  Response whole = c.get("/logo.png", "", "HEAD");
  EXPECT_EQ(whole.result_int(), 200u);
  EXPECT_EQ(whole[http::field::content_length], std::to_string(logo.size()));
  EXPECT_EQ(whole[http::field::content_type], "image/png");
  Response part = c.get("/logo.png", "Range: bytes=0-9\r\n", "HEAD");
  EXPECT_EQ(part.result_int(), 206u);
  // The length is that of the body a GET would get: bytes 0 to 9 are ten.
  EXPECT_EQ(part[http::field::content_length], "10");
  Response missing = c.get("/nothing", "", "HEAD");
  EXPECT_EQ(missing.result_int(), 404u);
  // Had any body bytes been sent, this answer would not parse.
  Response next = c.get("/favicon.ico");
  EXPECT_EQ(next.result_int(), 200u);
  EXPECT_EQ(next.body(), asset("/favicon.ico"));
}

TEST_F(PageServerTest, PreconditionsWithoutValidators) {
  struct Case {
    std::string method;
    std::string headers;
    unsigned status;
  };
  // "*" matches any existing file, so If-None-Match fails: 304 for GET, 412 for POST. A concrete
  // tag matches nothing, as the server sends no validators, so it passes If-None-Match and fails
  // If-Match.
  const Case cases[] = {
      {"GET", "If-None-Match: *\r\n", 304},
      {"POST", "If-None-Match: *\r\n", 412},
      {"GET", "If-None-Match: \"abc\"\r\n", 200},
      {"GET", "If-Match: \"abc\"\r\n", 412},
      {"GET", "If-Match: *\r\n", 200},
  };
  Connection c(address());
  for (const Case& k : cases) {
    Response r = c.get("/logo.png", k.headers + "Content-Length: 0\r\n", k.method);
    EXPECT_EQ(r.result_int(), k.status) << k.method << " " << k.headers;
  }
}

TEST_F(PageServerTest, ConnectionCloseIsHonoured) {
  {
    Connection c(address());
    Response r = c.get("/logo.png", "Connection: close\r\n");
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_FALSE(r.keep_alive());
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Connection c(address());
    // HTTP/1.0 closes after the answer unless the client asks otherwise, as the next block does.
    c.send("GET /logo.png HTTP/1.0\r\n\r\n");
    Response r = c.read();
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_EQ(r.body(), asset("/logo.png"));
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Connection c(address());
    c.send("GET /logo.png HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_TRUE(c.read().keep_alive());
    EXPECT_EQ(c.get("/favicon.ico").result_int(), 200u);
  }
}

TEST_F(PageServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Connection c(address());
  // Both requests leave in one write, so the server may receive the second while reading the first
  // and has to keep it until the first is answered.
  c.send("GET /logo.png HTTP/1.1\r\nHost: x\r\n\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read().body(), asset("/logo.png"));
  EXPECT_EQ(c.read().result_int(), 404u);
}

TEST_F(PageServerTest, MalformedRequestsAreRefusedAndTheServerCarriesOn) {
  struct Case {
    std::string raw;
    unsigned status;
    std::string body;
  };
  // The "%zz" and "*" targets get through the HTTP parser and are refused when the target is
  // interpreted; the others fail while being read. The long header exceeds the server's limit of 1
  // << 20 bytes by itself. The 413 comes from the announced length alone, since no body is sent.
  const Case cases[] = {
      {"\x01\x02\x03 garbage\r\n\r\n", 400, "400 Bad Request\n"},
      {"GET /logo.png HTTP/1.1\r\nHost x\r\n\r\n", 400, "400 Bad Request\n"},
      {"GET /logo.png HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, "400 Bad Request\n"},
      {"GET /logo%zz HTTP/1.1\r\n\r\n", 400, "400 Bad Request\n"},
      {"GET * HTTP/1.1\r\n\r\n", 400, "400 Bad Request\n"},
      {"GET / HTTP/1.1\r\nX: " + std::string((1 << 20) + 1000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large\n"},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413,
       "413 Request Entity Too Large\n"},
  };
  for (const Case& k : cases) {
    std::string label = testing::PrintToString(k.raw.substr(0, 40));
    // A new connection for each case, because the server closes it after refusing a request.
    Connection c(address());
    c.send(k.raw);
    Response r = c.read();
    EXPECT_EQ(r.result_int(), k.status) << label;
    EXPECT_EQ(r.body(), k.body) << label;
    EXPECT_FALSE(r.keep_alive()) << label;
    EXPECT_TRUE(c.closedByServer()) << label;
  }
  {
    // A client that leaves in the middle of a request, and one that says nothing.
    Connection half(address());
    // Cut off inside a header name. Both clients disconnect at the end of this block, and the
    // server has to drop them without an answer.
    half.send("GET /logo.png HTTP/1.1\r\nHo");
    Connection silent(address());
  }
  Connection c(address());
  EXPECT_EQ(c.get("/logo.png").body(), asset("/logo.png"));
}

TEST(PageServerListenTest, FailuresComeBackAsErrors) {
  // Has to stay alive through the loop: its open socket is what makes the `taken` address fail to
  // bind, although it serves nothing.
  auto first = PageServer::listen("127.0.0.1:0");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string taken = (*first)->localAddress();
  struct Case {
    std::string address;
    std::string prefix;
  };
  // Where the reason is the system's or the library's own text, only the part before it is
  // compared. 65536 is one above the largest port, and "nowhere" fails because the host must be a
  // numeric address; names are not resolved.
  const Case cases[] = {
      {taken, "listen tcp " + taken + ": bind: "},
      {"127.0.0.1", "listen tcp 127.0.0.1: address: missing port"},
      {"127.0.0.1:65536", "listen tcp 127.0.0.1:65536: address: invalid port"},
      {"127.0.0.1:http", "listen tcp 127.0.0.1:http: address: invalid port"},
      {"nowhere:0", "listen tcp nowhere:0: address: "},
  };
  for (const Case& c : cases) {
    auto result = PageServer::listen(c.address);
    ASSERT_FALSE(result.has_value()) << c.address;
    EXPECT_TRUE(result.error().message.starts_with(c.prefix)) << result.error().message;
    EXPECT_GE(result.error().message.size(), c.prefix.size()) << c.address;
  }
}

TEST(PageServerStopTest, RequestsWaitInTheBacklogUntilServingAndStopEndsEverything) {
  auto listening = PageServer::listen("127.0.0.1:0");
  ASSERT_TRUE(listening.has_value()) << listening.error().message;
  PageServer& server = **listening;
  // Connecting succeeds before anything accepts, since the system completes connections to a
  // listening socket by itself. The request then waits until serving starts.
  Connection early(server.localAddress());
  early.send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  server.serveInBackground();
  EXPECT_EQ(early.read().body(), asset("/favicon.ico"));

  Connection idle(server.localAddress());
  // A full exchange first, so the connection is known to have been accepted and is sitting idle
  // when stop is called.
  EXPECT_EQ(idle.get("/logo.png").result_int(), 200u);
  server.stop();
  EXPECT_TRUE(idle.closedByServer());
  // The listening socket is closed, so connecting is refused. The address is still available
  // because it was stored as text when listening began.
  EXPECT_THROW(Connection{server.localAddress()}, boost::system::system_error);
  // The destructor calls stop once more when `listening` goes out of scope, so repeated calls have
  // to be harmless.
  server.stop();  // a second stop does nothing
}

}  // namespace
}  // namespace pages
