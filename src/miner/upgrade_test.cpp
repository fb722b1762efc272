#include "miner/upgrade.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "container_writer.hpp"
#include "fake_miner.hpp"
#include "platform/error_text.hpp"
#include "platform/utf8_path.hpp"
#ifndef _WIN32
#include "unprivileged_child.hpp"
#endif

// Fake miners of these tests live in 127.10.3.0/24 and 127.70.3.0/24, one
// address per test.

namespace miner {
namespace {

namespace fs = std::filesystem;
using fake_miner::FakeMiners;
using fake_miner::RecordedRequest;
using fake_miner::Reply;
using ::testing::StartsWith;

// A fresh folder for the test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("norvyn-upgrade-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& bytes) const {
    const fs::path p = path_ / platform::pathFromUtf8(name);
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return platform::utf8FromPath(p);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Reply json(std::string body, int status = 200) {
  Reply r;
  r.body = std::move(body);
  r.status = status;
  return r;
}

// Bytes of `size` starting with `first`, deterministic filler behind.
std::string image(size_t size, unsigned char first, std::map<size_t, unsigned char> set = {}) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  if (size > 0) bytes[0] = static_cast<char>(first);
  for (const auto& [at, value] : set) bytes[at] = static_cast<char>(value);
  return bytes;
}

// The authorized upload requests a miner received.
std::vector<RecordedRequest> uploads(const FakeMiners& miners, const std::string& ip) {
  std::vector<RecordedRequest> out;
  for (auto& r : miners.requests(ip)) {
    if (r.method == "POST" && r.authorized) out.push_back(r);
  }
  return out;
}

TEST(Upgrade, TypeTestsOfPlainFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    bool auth;  // checkAuth's answer
    bool qzv;   // checkQZVFirmware's answer
  };
  const std::string pool = "{type:pool}";
  const Case cases[] = {
      {"pool mark alone", pool, true, false},
      {"pool mark and more", pool + "\n{\"pools\":[]}", true, false},
      {"pool mark cut short", pool.substr(0, 10), false, false},
      {"empty", "", false, false},
      {"0xAB, 2047 bytes", image(2047, 0xAB), false, false},
      {"0xAB, 2048 bytes", image(2048, 0xAB), false, true},
      {"0x26, 0x0000, 0 at 1304", image(2048, 0x26, {{11, 0x00}, {12, 0x00}, {1304, 0}}), false,
       true},
      {"0x26, 0xFFFF, 16 at 1304", image(4096, 0x26, {{11, 0xFF}, {12, 0xFF}, {1304, 16}}), false,
       true},
      {"0x26, 0x8001, 1 at 1304", image(2048, 0x26, {{11, 0x80}, {12, 0x01}, {1304, 1}}), false,
       false},
      {"0x26, 0x8001, 2 at 1304", image(2048, 0x26, {{11, 0x80}, {12, 0x01}, {1304, 2}}), false,
       true},
      {"0x26, 0x0100, 1 at 1304 (byte 11 is high)",
       image(2048, 0x26, {{11, 0x01}, {12, 0x00}, {1304, 1}}), false, true},
      {"0x26, 2047 bytes", image(2047, 0x26, {{11, 0}, {12, 0}, {1304, 0}}), false, false},
      {"other first byte", image(4096, 0x27), false, false},
  };
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.10.3.1")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("plain.bin", c.bytes);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    ASSERT_TRUE(f);
    EXPECT_EQ(checkAuth(f.get()), c.auth);
    if (c.auth) {
      EXPECT_EQ(std::ftell(f.get()), 0) << "an accepting test rewinds";
    }
    EXPECT_EQ(checkQZVFirmware(f.get()), c.qzv);
    if (c.qzv) {
      EXPECT_EQ(std::ftell(f.get()), 0) << "an accepting test rewinds";
    }

    miners.clearRequests();
    const Status sent = Upgrade("127.10.3.1", path);
    const auto seen = uploads(miners, "127.10.3.1");
    if (c.auth || c.qzv) {
      ASSERT_TRUE(sent) << sent.error().message;
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].formContent(), c.bytes) << "the whole file is sent";
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, "firmware type err");
      EXPECT_TRUE(seen.empty());
    }
  }
}

TEST(Upgrade, FormBytesAndRequest) {
  TempDir dir;
  // A miner that reads the body before it challenges shows what the first
  // exchange carries.
  auto readFirst = fake_miner::defaultMiner("127.10.3.2");
  readFirst.readBodyFirst = true;
  FakeMiners miners({readFirst});
  const std::string bytes = image(3000, 0xAB);
#ifdef _WIN32
  // Windows names hold neither quotes nor backslashes.
  const std::string name = "odd na'me 固件.qzv", quoted = name;
#else
  const std::string name = R"(odd"na\me.qzv)", quoted = R"(odd\"na\\me.qzv)";
#endif
  const std::string path = dir.file(name, bytes);
  ASSERT_TRUE(Upgrade("127.10.3.2", path));
  ASSERT_TRUE(Upgrade("127.10.3.2", path));

  const auto all = miners.requests("127.10.3.2");
  ASSERT_EQ(all.size(), 6u) << "the model query challenged, the upload authorized when first "
                               "sent, twice";
  EXPECT_EQ(all[0].target, "/cgi-bin/miner_type.cgi");
  EXPECT_EQ(all[0].header("Host"), "127.10.3.2:80");
  const auto sent = uploads(miners, "127.10.3.2");
  ASSERT_EQ(sent.size(), 2u);
  std::set<std::string> boundaries;
  for (const auto& r : sent) {
    EXPECT_EQ(r.target, "/cgi-bin/upgrade.cgi");
    EXPECT_EQ(r.header("Host"), "127.10.3.2");
    const std::string type = r.header("Content-Type").value_or("");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(type, m, std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
        << type;
    const std::string boundary = m[1];
    boundaries.insert(boundary);
    const std::string expected = "--" + boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"firmware\"; "
                                 "filename=\"" + quoted + "\"\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "\r\n" +
                                 bytes + "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(r.body == expected) << "form differs";
    EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_FALSE(r.header("Transfer-Encoding"));
    EXPECT_FALSE(r.header("Expect"));
    ASSERT_TRUE(r.form);
    EXPECT_EQ(r.form->filename, name);
  }
  EXPECT_EQ(boundaries.size(), 2u) << "a new boundary for every upload";
  // The upload answered the model query's challenge: its nonce, counted on.
  const auto nonce = [](const fake_miner::RecordedRequest& r) {
    std::smatch m;
    const std::string authorization = r.header("Authorization").value_or("");
    return std::regex_search(authorization, m, std::regex("nonce=\"([^\"]+)\"")) ? m[1].str() : "";
  };
  for (std::size_t upload : {2, 5}) {
    EXPECT_TRUE(all[upload].authorized && all[upload].target == "/cgi-bin/upgrade.cgi") << upload;
    EXPECT_EQ(nonce(all[upload]), nonce(all[upload - 1])) << upload;
    EXPECT_NE(all[upload].header("Authorization")->find("nc=00000002"), std::string::npos);
  }
  EXPECT_NE(nonce(all[2]), nonce(all[5])) << "nothing kept from one upload to the next";
}

// The challenge kept from the model query has gone stale by the upload: the
// upload answers the new challenge it meets, and the image still goes.
// Refused by a 401, or by a reset that came before the 401 could be read:
// either way the upload goes through on a new challenge, whole.
TEST(Upgrade, AStaleNonceFallsBackOnTheNewChallenge) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "refused by a reset" : "refused by a 401");
    TempDir dir;
    auto m = fake_miner::defaultMiner("127.10.3.19");
    m.resetRefusedAnswers = reset;
    FakeMiners miners({m});
    // Larger than what loopback's buffers take in before the reset comes,
    // as a real image is: the body is cut short, so nothing was taken.
    const std::string bytes = image(16 * 1024 * 1024, 0xAB);
    DigestSession session;
    auto model = queryModel("127.10.3.19", &session);
    ASSERT_TRUE(model) << model.error().message;
    miners.forgetNonces("127.10.3.19");
    miners.clearRequests();
    const Status sent =
        sendImage(Configuration::keep, "127.10.3.19", dir.file("fw.qzv", bytes), bytes, &session);
    ASSERT_TRUE(sent) << sent.error().message;
    const auto all = miners.requests("127.10.3.19");
    ASSERT_EQ(all.size(), reset ? 3u : 2u);
    EXPECT_TRUE(all[0].header("Authorization")) << "the stale answer";
    EXPECT_FALSE(all[0].authorized);
    if (reset) {
      EXPECT_FALSE(all[1].header("Authorization")) << "asked again without it";
    }
    const auto& last = all.back();
    EXPECT_TRUE(last.authorized);
    EXPECT_NE(last.header("Authorization")->find("nc=00000001"), std::string::npos);
    EXPECT_EQ(last.formContent(), bytes);
    // The new challenge is kept: the next request is authorized at once.
    miners.clearRequests();
    ASSERT_TRUE(queryModel("127.10.3.19", &session));
    ASSERT_EQ(miners.requests("127.10.3.19").size(), 1u);
    EXPECT_TRUE(miners.requests("127.10.3.19")[0].authorized);
  }
}

TEST(Upgrade, ContainerSendsOnlyTheMatchingImage) {
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.10.3.3")});  // model "Fake S1", subtype "CB1"
  const std::string wanted = image(5000, 0x26);
  fixtures::ContainerLayout layout;
  layout.items = {{.board = "CB2", .miner = "Fake S1", .image = image(4000, 0x11)},
                  {.board = "CB1", .miner = "Fake S2", .image = image(4100, 0x12)},
                  {.board = "CB1", .miner = "Fake S1", .image = wanted},
                  {.board = "CB1", .miner = "Fake S1", .image = image(10, 0x13)}};
  const std::string path = (dir.path() / "multi.qzv").string();
  fixtures::writeContainer(path, layout);

  const Status sent = Upgrade("127.10.3.3", path);
  ASSERT_TRUE(sent) << sent.error().message;
  const auto seen = uploads(miners, "127.10.3.3");
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].form);
  EXPECT_EQ(seen[0].form->filename, "multi.qzv");
  EXPECT_TRUE(seen[0].formContent() == wanted) << "only the image for CB1 / Fake S1";
}

#ifndef _WIN32
// A container that the process may read but not write still yields the
// miner's image; were it refused, the plain path would send it whole, since
// it passes the single-image test. The upload runs in a child without
// privileges, since root may write a file whatever its mode says.
TEST(Upgrade, ReadOnlyContainerSendsOnlyTheMatchingImage) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms{0755});
  FakeMiners miners({fake_miner::defaultMiner("127.70.3.1")});  // model "Fake S1", subtype "CB1"
  const std::string wanted = image(5000, 0x26);
  fixtures::ContainerLayout layout;
  layout.items = {{.board = "CB2", .miner = "Fake S1", .image = image(4000, 0x11)},
                  {.board = "CB1", .miner = "Fake S1", .image = wanted}};
  const std::string path = (dir.path() / "read-only.qzv").string();
  fixtures::writeContainer(path, layout);
  fs::permissions(path, fs::perms{0444});

  const std::string failure = testing_support::runUnprivileged([&]() -> std::string {
    if (::access(path.c_str(), W_OK) == 0) return "the child may write the container";
    const Status sent = Upgrade("127.70.3.1", path);
    return sent ? "" : sent.error().message;
  });
  ASSERT_EQ(failure, "");
  const auto seen = uploads(miners, "127.70.3.1");
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].form);
  EXPECT_EQ(seen[0].form->filename, "read-only.qzv");
  EXPECT_TRUE(seen[0].formContent() == wanted)
      << "sent " << seen[0].formContent().size() << " bytes, want the image of " << wanted.size();
}
#endif

// When the container reader finds no image for the miner, the file goes
// whole if it passes the type tests; a container starts with 0xAB, so one of
// 2048 bytes or more does. A container whose checksum fails is no plain
// image, though: it is damaged, and nothing of it is sent.
TEST(Upgrade, UnusableContainerIsSentWholeADamagedOneNever) {
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.10.3.4")});
  fixtures::ContainerLayout other;
  other.items = {{.board = "CB9", .miner = "Fake S9", .image = image(3000, 0x11)}};
  fixtures::ContainerLayout damaged = other;
  damaged.items[0].board = "CB1";
  damaged.items[0].miner = "Fake S1";
  damaged.wrongCrc = true;
  struct Case {
    const char* name;
    std::string bytes;
    std::string model;  // miner_type.cgi reply
    std::string error;  // empty: sent whole
  };
  const Case cases[] = {
      {"no image for the miner", fixtures::buildContainer(other),
       R"({"miner_type":"Fake S1","subtype":"CB1"})", ""},
      {"damaged container", fixtures::buildContainer(damaged),
       R"({"miner_type":"Fake S1","subtype":"CB1"})", "checksum error"},
      {"model reply without model", fixtures::buildContainer(damaged), "{}", "checksum error"},
      {"plain image", image(3000, 0xAB), R"({"miner_type":"Fake S1","subtype":"CB1"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    miners.clearRequests();
    miners.setReply("127.10.3.4", "/cgi-bin/miner_type.cgi", json(c.model));
    const std::string path = dir.file("container.qzv", c.bytes);
    const Status sent = Upgrade("127.10.3.4", path);
    const auto seen = uploads(miners, "127.10.3.4");
    if (!c.error.empty()) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, c.error);
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().message;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].formContent() == c.bytes) << "the whole file";
  }
}

TEST(Upgrade, ModelQueryFailureStopsBeforeTheFile) {
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.10.3.5")});
  miners.setReply("127.10.3.5", "/cgi-bin/miner_type.cgi", json("<html>404</html>", 404));
  const std::string path = dir.file("a.qzv", image(4096, 0xAB));
  Status sent = Upgrade("127.10.3.5", path);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message,
            "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
            "parsing value - invalid literal; last read: '<'");
  EXPECT_TRUE(uploads(miners, "127.10.3.5").empty());

  sent = Upgrade("127.10.3.6", path);  // nobody there
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().message,
              StartsWith("GET \"http://127.10.3.6:80/cgi-bin/miner_type.cgi\": Failed to connect"));
}

TEST(Upgrade, AnswerJudgedByTheFileName) {
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.10.3.7")});
  const std::string qzv = dir.file("abc.qzv", image(4096, 0xAB));
  const std::string auth = dir.file("abc.auth", "{type:pool}\n");
  const std::string upperQzv = dir.file("abc.QZV", image(4096, 0xAB));
  struct Case {
    const std::string* path;
    std::string reply;
    int status;
    const char* error;  // nullptr: success
  };
  const std::string htmlError =
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
      "parsing value - invalid literal; last read: '<'";
  const Case cases[] = {
      {&qzv, R"({"stats":"success","code":"U000","msg":"ok"})", 200, nullptr},
      {&qzv, R"({"stats":"success","code":"U001","msg":"ok"})", 200, "respond format error"},
      {&qzv, R"({"stats":"Success","code":"U000"})", 200, "respond format error"},
      {&qzv, "null", 200, "respond format error"},
      {&qzv, "<html>500 Internal Server Error</html>", 500, htmlError.c_str()},
      {&auth, R"({"stats":"error","code":"E123","msg":"bad"})", 200, nullptr},
      {&auth, "<html>200 but HTML</html>", 200, htmlError.c_str()},
      {&upperQzv, R"({"stats":"error"})", 200, "respond format error"},
      {&upperQzv, R"({"stats":"success","code":"U000"})", 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path + " answered " + c.reply);
    miners.setReply("127.10.3.7", "/cgi-bin/upgrade.cgi", json(c.reply, c.status));
    const Status sent = Upgrade("127.10.3.7", *c.path);
    if (c.error) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, c.error);
    } else {
      EXPECT_TRUE(sent) << sent.error().message;
    }
  }
}

TEST(Upgrade, ClearGoesToItsOwnEndpoint) {
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.10.3.8")});
  const std::string bytes = "{type:pool}\nsome pools";
  const std::string path = dir.file("pools.auth", bytes);
  ASSERT_TRUE(UpgradeClear("127.10.3.8", path));
  const auto seen = uploads(miners, "127.10.3.8");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/cgi-bin/upgrade_clear.cgi");
  ASSERT_TRUE(seen[0].form);
  EXPECT_EQ(seen[0].form->filename, "pools.auth");
  EXPECT_EQ(seen[0].formContent(), bytes);
}

TEST(Upgrade, UnreadableFileFailsWithTheSystemError) {
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.10.3.9")});
  const std::string path = (dir.path() / "no-such-folder" / "a.qzv").string();
  const Status sent = Upgrade("127.10.3.9", path);
  ASSERT_FALSE(sent);
#ifdef _WIN32
  const std::string why = platform::systemCodeText(ERROR_PATH_NOT_FOUND);
#else
  const std::string why = platform::systemCodeText(ENOENT);
#endif
  EXPECT_EQ(sent.error().message, "open " + path + ": " + why);
}

// One image in memory, sent by several uploads at once: every miner gets the
// whole form around the same bytes. A ".qzv" folder does not make an ".auth"
// file's answer judged strictly: only the file's own name counts.
TEST(SendImage, OneImageSentByManyUploadsAtOnce) {
  std::vector<fake_miner::MinerConfig> configs;
  for (int i = 1; i <= 4; ++i) {
    configs.push_back(fake_miner::defaultMiner("127.91.1." + std::to_string(i)));
    configs.back().replies["/cgi-bin/upgrade.cgi"] = json(R"({"stats":"error","code":"E1"})");
  }
  FakeMiners miners(configs);
  const std::string shared = image(2 * 1024 * 1024 + 3, 0xAB);
  std::vector<Status> results(4);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        results[i] = sendImage(Configuration::keep, "127.91.1." + std::to_string(i + 1),
                               "/srv/x.qzv/p.auth", shared);
      });
    }
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i]) << results[i].error().message;
    const auto seen = uploads(miners, "127.91.1." + std::to_string(i + 1));
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].form);
    EXPECT_EQ(seen[0].form->filename, "p.auth");
    EXPECT_TRUE(seen[0].formContent() == shared);
  }
}

// The steps upgrade is made of, one by one: the model query, a container's
// image for that model or its error, and the plain file behind its type tests.
TEST(UpgradeSteps, ModelContainerImageAndPlainImage) {
  TempDir dir;
  FakeMiners miners({fake_miner::defaultMiner("127.91.2.1")});
  auto model = queryModel("127.91.2.1");
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->MinerType, "Fake S1");
  EXPECT_EQ(model->Subtype, "CB1");

  const std::string path = (dir.path() / "multi.qzv").string();
  fixtures::writeContainer(path, {.items = {{.board = "CB1", .miner = "Fake S1", .image = "one"},
                                            {.board = "CB2", .miner = "Fake S2", .image = "two"}}});
  EXPECT_EQ(containerImage(path, {"Fake S2", "CB2"}).value_or("?"), "two");
  const auto missing = containerImage(path, {"Fake S9", "CB9"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cant match file, info: , CB9, Fake S9");
  // The container is no plain image of its own model's bytes, but passes the
  // single-image test whole, as the page's upload would send it.
  auto whole = plainImage(path);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->size(), fs::file_size(path));
  EXPECT_EQ(plainImage(dir.file("short.qzv", image(100, 0xAB))).error().message,
            "firmware type err");
}

}  // namespace
}  // namespace miner
