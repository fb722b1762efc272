// Interoperability of the device client with a Digest server none of us
// wrote: Debian's lighttpd with mod_auth (htdigest backend, method digest)
// and mod_cgi, on a loopback address of its own per test (127.10.200.0/24).
//
// What lighttpd 1.4.69 does that matters here: it writes algorithm=MD5
// without quotes (so no algorithm goes back, and MD5 is used); it answers a
// POST that carries its body without credentials with 401 and
// Connection: close, so the authorized repeat needs a new connection; it
// takes a nonce it handed out again with a higher count; a wrong password's
// 401 comes about a second late.

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "miner/digest.hpp"
#include "miner/http.hpp"
#include "miner/queries.hpp"
#include "miner/upgrade.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char lighttpd[] = "/usr/sbin/lighttpd";
constexpr char realm[] = "lighttpd miner";

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool accepts(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return ok;
}

// A CGI script: the reply header, then whatever `body` prints. Request
// bodies and the request's metadata are saved beside the server's files.
std::string cgi(const std::string& type, const std::string& body) {
  return "#!/bin/sh\nprintf 'Content-Type: " + type + "\\r\\n\\r\\n'\n" + body + "\n";
}

class Lighttpd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(lighttpd)) GTEST_SKIP() << "lighttpd is not installed";
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("norvyn-lighttpd-" + std::to_string(random()));
    fs::create_directories(dir_ / "www" / "cgi-bin");
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(50ms);
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts lighttpd on `address`:80 serving the device's CGI endpoints as
  // root with `password`.
  void start(const std::string& address, const std::string& password = "wuzo") {
    address_ = address;
    const std::string d = dir_.string();
    writeFile(dir_ / "lighttpd.conf",
              "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
              "server.document-root = \"" +
                  d +
                  "/www\"\n"
                  "server.bind = \"" +
                  address +
                  "\"\n"
                  "server.port = 80\n"
                  "server.errorlog = \"" +
                  d +
                  "/error.log\"\n"
                  "server.upload-dirs = (\"" +
                  d +
                  "\")\n"
                  "server.max-request-size = 65536\n"
                  "auth.backend = \"htdigest\"\n"
                  "auth.backend.htdigest.userfile = \"" +
                  d +
                  "/htdigest\"\n"
                  "auth.require = ( \"/cgi-bin/\" => ( \"method\" => \"digest\", \"realm\" => \"" +
                  realm +
                  "\", \"require\" => \"valid-user\" ) )\n"
                  "cgi.assign = ( \".cgi\" => \"/bin/sh\" )\n");
    const std::string ha1 =
        miner::hexDigest(miner::DigestHash::md5, std::string("root:") + realm + ":" + password);
    writeFile(dir_ / "htdigest", std::string("root:") + realm + ":" + ha1 + "\n");
    const fs::path bin = dir_ / "www" / "cgi-bin";
    writeFile(
        bin / "get_system_info.cgi",
        cgi("application/json",
            R"(printf '{"minertype":"Lighttpd S1","macaddr":"02:00:00:00:00:aa","serinum":"LT1"}')"));
    writeFile(bin / "miner_type.cgi",
              cgi("application/json", R"(printf '{"miner_type":"Lighttpd S1","subtype":"CB1"}')"));
    writeFile(bin / "set_miner_conf.cgi",
              cgi("text/plain", "printf '%s %s ' \"$REQUEST_METHOD\" \"$CONTENT_TYPE\"; cat"));
    writeFile(
        bin / "upgrade.cgi",
        cgi("application/json", "cat > '" + d + "/upload.body'; printf '%s' \"$CONTENT_TYPE\" > '" +
                                    d + "/upload.type'\n" +
                                    R"(printf '{"stats":"success","code":"U000","msg":"ok"}')"));

    pid_ = fork();
    if (pid_ == 0) {
      const std::string conf = (dir_ / "lighttpd.conf").string();
      execl(lighttpd, "lighttpd", "-D", "-f", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    for (int i = 0; i < 200 && !accepts(address); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(accepts(address)) << readFile(dir_ / "error.log");
  }

  fs::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

TEST_F(Lighttpd, StatusQueryThroughDigest) {
  start("127.10.200.1");
  auto body =
      miner::httpRoundTrip("GET", address_, 80, "/cgi-bin/get_system_info.cgi", std::nullopt, 10s);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, R"({"minertype":"Lighttpd S1","macaddr":"02:00:00:00:00:aa","serinum":"LT1"})");

  auto info = miner::GetSystemInfo(address_);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->MinerType, "Lighttpd S1");
  EXPECT_EQ(info->Sn, "LT1");
}

TEST_F(Lighttpd, PostWithBodyThroughDigest) {
  start("127.10.200.2");
  const std::string body = R"({"veltrane-user-ip-cat":"1"})";
  auto reply = miner::httpCall(true, "POST", "root", "wuzo",
                               "http://" + address_ + "/cgi-bin/set_miner_conf.cgi", body);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "POST application/json " + body);

  auto switched = miner::SetUserIPSuffix(address_);
  ASSERT_TRUE(switched) << switched.error().message;
  EXPECT_EQ(*switched, "POST application/json " + body);
}

TEST_F(Lighttpd, WrongPasswordGivesTheRefusalPage) {
  start("127.10.200.3", "another password");
  auto body =
      miner::httpRoundTrip("GET", address_, 80, "/cgi-bin/get_system_info.cgi", std::nullopt, 10s);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_THAT(*body, HasSubstr("401 Unauthorized"));
  auto info = miner::GetSystemInfo(address_);
  ASSERT_FALSE(info);
  EXPECT_THAT(info.error().message, StartsWith("[json.exception.parse_error.101]"));
}

TEST_F(Lighttpd, FirmwareUpload) {
  start("127.10.200.4");
  std::string image(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  image[0] = static_cast<char>(0xAB);
  const fs::path file = dir_ / "big.qzv";
  writeFile(file, image);

  const Status sent = miner::Upgrade(address_, file.string());
  ASSERT_TRUE(sent) << sent.error().message;

  const std::string type = readFile(dir_ / "upload.type");
  ASSERT_THAT(type, StartsWith("multipart/form-data; boundary="));
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_TRUE(readFile(dir_ / "upload.body") ==
              miner::formHead(boundary, "big.qzv") + image + miner::formTail(boundary))
      << "lighttpd received a different form";
}

// Counts what clients send to lighttpd: listens on an address of its own
// and relays each connection to lighttpd's, both ways, byte for byte.
class CountingRelay {
 public:
  CountingRelay(const std::string& listenOn, const std::string& server) : server_(server) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = endpoint(listenOn);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener_, 16) != 0) {
      ADD_FAILURE() << "the relay cannot listen on " << listenOn;
      return;
    }
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~CountingRelay() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : relays_) t.join();
    close(listener_);
  }

  std::uint64_t sentByClients() const { return sent_; }

 private:
  static sockaddr_in endpoint(const std::string& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    return at;
  }

  void acceptAll() {
    for (;;) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0 || stop_) {
        if (client >= 0) close(client);
        return;
      }
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  void relay(int client) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = endpoint(server_);
    if (connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      std::vector<char> buffer(1 << 16);
      for (bool open = true; open && !stop_;) {
        if (poll(fds, 2, 200) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (fds[i].revents == 0) continue;
          const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
          if (got <= 0) {
            open = false;
            break;
          }
          if (i == 0) sent_ += static_cast<std::uint64_t>(got);
          const int to = i == 0 ? server : client;
          for (ssize_t done = 0; done < got;) {
            const ssize_t n = send(to, buffer.data() + done, static_cast<size_t>(got - done),
                                   MSG_NOSIGNAL);
            if (n <= 0) {
              open = false;
              break;
            }
            done += n;
          }
        }
      }
    }
    close(server);
    close(client);
  }

  std::string server_;
  int listener_ = -1;
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // touched by the acceptor alone until it is joined
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
};

// lighttpd answers an upload without credentials from its header and
// closes the connection, while the body races that answer. The upload
// therefore answers the challenge its model query met (the nonce counted
// on): authorized when first sent, it crosses the wire once. A nonce that
// lighttpd no longer takes brings a new challenge, and the upload goes
// through all the same.
TEST_F(Lighttpd, AnUploadCrossesTheWireOnce) {
  start("127.10.200.5");
  const std::string image = "\xAB" + std::string(8 * 1024 * 1024 - 1, 'i');
  const fs::path file = dir_ / "big.qzv";
  writeFile(file, image);
  struct Case {
    std::string name;
    std::optional<std::string> staleNonce;  // kept in place of the model query's
    double most;                            // bytes sent per image byte
  };
  const Case cases[] = {
      {"the model query's challenge", std::nullopt, 1.05},
      // The stale answer is cut short by lighttpd's 401 like an unanswered
      // upload; what the kernel buffers before the close is noticed may add
      // a little, never half the image.
      {"a stale nonce", "bm9uY2UgZ29uZQ", 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t sent = 0;
    {
      CountingRelay relay("127.10.200.6", address_);
      miner::DigestSession session;
      auto model = miner::queryModel("127.10.200.6", &session);
      ASSERT_TRUE(model) << model.error().message;
      if (c.staleNonce) {
        auto reuse = session.next();
        ASSERT_TRUE(reuse);
        reuse->challenge.nonce = *c.staleNonce;
        session.keep(reuse->challenge);
      }
      const Status upgraded = miner::sendImage(miner::Configuration::keep, "127.10.200.6",
                                               file.string(), image, &session);
      ASSERT_TRUE(upgraded) << upgraded.error().message;
      sent = relay.sentByClients();
    }
    const std::string type = readFile(dir_ / "upload.type");
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_TRUE(readFile(dir_ / "upload.body") ==
                miner::formHead(boundary, "big.qzv") + image + miner::formTail(boundary));
    // The model query's two small exchanges and the form around the image
    // count too.
    const double ratio = static_cast<double>(sent) / static_cast<double>(image.size());
    std::cout << c.name << ": sent " << sent << " bytes for an image of " << image.size() << ": "
              << ratio << " times\n";
    EXPECT_LE(ratio, c.most);
    EXPECT_GE(ratio, 1.0);
  }
}

}  // namespace
