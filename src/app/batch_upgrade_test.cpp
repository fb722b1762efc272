#include "app/batch_upgrade.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "container_writer.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fake_miner.hpp"
#include "file_contents.hpp"
#include "platform/power_holds.hpp"
#include "platform/utf8_path.hpp"
#include "recording_power.hpp"
#include "recording_view.hpp"
#include "working_folder.hpp"

namespace app {
namespace {

using fake_miner::Reply;

const BatchOptions kQuick{std::chrono::milliseconds(10)};

std::string counts(const std::string& head, int success, int fail) {
  return "showUpgradeCounts(" + head + ", " + std::to_string(success) + ", " +
         std::to_string(fail) + ")";
}

const std::vector<std::string> kOpening = {"showButtons(false)", "showText(wait_upgrade)",
                                           "openDialog()"};

class BatchUpgradeTest : public testing_support::WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    // A single-image firmware: 2048 bytes or more, first byte 0xAB.
    image_ = std::string(4096, 'f');
    image_[0] = '\xAB';
    std::ofstream("fw.qzv", std::ios::binary) << image_;
  }
  static std::vector<std::string> paths(const fake_miner::FakeMiners& miners,
                                        const std::string& address) {
    std::vector<std::string> out;
    for (const auto& r : miners.requests(address)) {
      if (r.authorized) out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  std::string image_;
};

TEST_F(BatchUpgradeTest, UpgradesOneAfterAnotherWithRunningAndFinalCounts) {
  auto bad = fake_miner::defaultMiner("127.30.3.2");
  bad.replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U001"})"};
  // Its suffix switch fails too: reported, not counted.
  Reply closing;
  closing.behaviour = fake_miner::Behaviour::closeAtOnce;
  bad.replies["/cgi-bin/set_miner_conf.cgi"] = closing;
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.30.3.1"), bad, fake_miner::defaultMiner("127.30.3.3")});
  testing_support::RecordingView page;
  const auto log = diagnostics::startLog(std::filesystem::current_path() / "run.log");
  ASSERT_TRUE(log);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  upgrade_firmware(page, {"127.30.3.1", "127.30.3.2", "127.30.3.3"}, "fw.qzv", true, true, kQuick);
  std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  diagnostics::endLog();

  // Each row learns its outcome as it comes; the failed miner is listed with
  // its reason and the log before the buttons show, and the log holds the
  // line that names it.
  auto expected = kOpening;
  expected.push_back("showUpgradeWaiting(127.30.3.1 127.30.3.2 127.30.3.3)");
  expected.push_back("showUpgradeOutcome(127.30.3.1, uploading)");
  expected.push_back("showUpgradeOutcome(127.30.3.1, upgraded)");
  expected.push_back(counts("wait_upgrade", 1, 0));
  expected.push_back("showUpgradeOutcome(127.30.3.2, uploading)");
  expected.push_back("showUpgradeOutcome(127.30.3.2, failed, respond format error)");
  expected.push_back(counts("wait_upgrade", 1, 1));
  expected.push_back("showUpgradeOutcome(127.30.3.3, uploading)");
  expected.push_back("showUpgradeOutcome(127.30.3.3, upgraded)");
  expected.push_back(counts("wait_upgrade", 2, 1));
  expected.push_back("showFailedMiners(127.30.3.2: respond format error; log " +
                     platform::utf8FromPath(*log) + ")");
  expected.push_back("showButtons(true)");
  expected.push_back(counts("upgrade_completed", 2, 1));
  EXPECT_EQ(page.calls(), expected);
  EXPECT_NE(testing_support::fileContents(*log).find(
                " upgrade: 127.30.3.2 failed: respond format error\n"),
            std::string::npos);

  // The suffix is switched on for every miner, also the one whose upload failed.
  for (const char* address : {"127.30.3.1", "127.30.3.2", "127.30.3.3"}) {
    EXPECT_EQ(paths(miners, address),
              (std::vector<std::string>{"GET /cgi-bin/miner_type.cgi", "POST /cgi-bin/upgrade.cgi",
                                        "POST /cgi-bin/set_miner_conf.cgi"}))
        << address;
    auto requests = miners.requests(address);
    EXPECT_EQ(requests.back().body, R"({"veltrane-user-ip-cat":"1"})");
    for (const auto& r : requests) {
      if (r.authorized && r.form) {
        EXPECT_EQ(r.formContent(), image_);
        EXPECT_EQ(r.form->filename, "fw.qzv");
      }
    }
  }
  EXPECT_EQ(out.substr(0, out.find('\n')), "get checkbox:%d true");
  EXPECT_NE(out.find("respond format error\n"), std::string::npos) << out;
  // Each suffix switch leaves its reply, or its failure and an empty line.
  const std::string switched = R"({"stats":"success","code":"M000","msg":"OK!"})"
                               "\n";
  EXPECT_NE(out.find(switched), std::string::npos) << out;
  EXPECT_NE(out.find(switched, out.find(switched) + 1), std::string::npos) << out;
  EXPECT_NE(
      out.find("set miner config failed: POST \"http://127.30.3.2/cgi-bin/set_miner_conf.cgi\": "
               "Empty reply from server\n\n"),
      std::string::npos)
      << out;
}

// Sleep, log-off or shut-down in the middle would cut a miner off half-way
// through taking its firmware: the batch holds the machine awake and names
// the upload to a log-off, from before its first request to after its last.
TEST_F(BatchUpgradeTest, HoldsTheMachineAndNamesTheUploadWhileItRuns) {
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.30.3.41"), fake_miner::defaultMiner("127.30.3.42")});
  testing_support::RecordingPower power([&miners] { return miners.requests().size(); });
  platform::ScopedProcessPower watched(power);
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.30.3.41", "127.30.3.42"}, "fw.qzv", false, false, kQuick);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(page.calls().back(), counts("upgrade_completed", 2, 0));
  const std::size_t all = miners.requests().size();
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(power.calls(), (std::vector<testing_support::RecordingPower::Call>{
                               {self, "awake", 0},
                               {self, "reason: Uploading firmware to 2 miners", 0},
                               {self, "reason: ", all},
                               {self, "may sleep", all}}));
}

TEST_F(BatchUpgradeTest, ClearingTheConfigurationUsesTheClearEndpointAndNoSuffix) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.3.11")});
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.30.3.11"}, "fw.qzv", false, true, kQuick);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "get checkbox:%d false\n");
  EXPECT_EQ(
      paths(miners, "127.30.3.11"),
      (std::vector<std::string>{"GET /cgi-bin/miner_type.cgi", "POST /cgi-bin/upgrade_clear.cgi"}));
  EXPECT_EQ(page.calls().back(), counts("upgrade_completed", 1, 0));
}

// A miner that answers the upload with a message in GBK has taken the
// firmware: its stats and code say so.
TEST_F(BatchUpgradeTest, AnAnswerWithTextThatIsNotUnicodeCountsAsSuccess) {
  auto gbk = fake_miner::defaultMiner("127.70.2.1");
  gbk.replies["/cgi-bin/upgrade.cgi"] =
      Reply{.body = "{\"stats\":\"success\",\"code\":\"U000\",\"msg\":\"\xC9\xFD\xBC\xB6\"}"};
  auto surrogate = fake_miner::defaultMiner("127.70.2.2");
  surrogate.replies["/cgi-bin/upgrade.cgi"] =
      Reply{.body = R"({"stats":"success","code":"U000","msg":"\udc00 done"})"};
  fake_miner::FakeMiners miners({gbk, surrogate});
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.70.2.1", "127.70.2.2"}, "fw.qzv", true, false, kQuick);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Without a failure there is nothing to list.
  auto expected = kOpening;
  expected.push_back("showUpgradeWaiting(127.70.2.1 127.70.2.2)");
  expected.push_back("showUpgradeOutcome(127.70.2.1, uploading)");
  expected.push_back("showUpgradeOutcome(127.70.2.1, upgraded)");
  expected.push_back(counts("wait_upgrade", 1, 0));
  expected.push_back("showUpgradeOutcome(127.70.2.2, uploading)");
  expected.push_back("showUpgradeOutcome(127.70.2.2, upgraded)");
  expected.push_back(counts("wait_upgrade", 2, 0));
  expected.push_back("showButtons(true)");
  expected.push_back(counts("upgrade_completed", 2, 0));
  EXPECT_EQ(page.calls(), expected) << out;
}

TEST_F(BatchUpgradeTest, AFailureWithoutALogIsListedWithoutAPath) {
  auto bad = fake_miner::defaultMiner("127.30.3.51");
  bad.replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U001"})"};
  fake_miner::FakeMiners miners({bad});
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  upgrade_firmware(page, {"127.30.3.51"}, "fw.qzv", true, false, kQuick);
  ::testing::internal::GetCapturedStdout();
  const auto calls = page.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "showFailedMiners(127.30.3.51: respond format error; log )");
}

TEST_F(BatchUpgradeTest, NoMinersReportsZeroAndZero) {
  testing_support::RecordingView page;
  upgrade_firmware(page, {}, "fw.qzv", true, true, kQuick);
  auto expected = kOpening;
  expected.push_back("showButtons(true)");
  expected.push_back(counts("upgrade_completed", 0, 0));
  EXPECT_EQ(page.calls(), expected);
}

TEST_F(BatchUpgradeTest, AFileThatCannotBeOfferedContactsNoMiner) {
  std::filesystem::create_directory("sub");
  std::ofstream("sub/inner.qzv") << image_;
  std::filesystem::create_symlink("fw.qzv", "link.qzv");
  std::filesystem::create_directory("dir.qzv");
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.3.21")});
  auto expected = kOpening;
  expected.push_back("showButtons(true)");
  expected.push_back("showText(firmware_type_err)");
  expected.push_back("openDialog()");
  for (const std::string name :
       {"missing.qzv", "", ".", "..", "sub/inner.qzv", "../fw.qzv", "link.qzv", "dir.qzv"}) {
    testing_support::RecordingView page;
    ::testing::internal::CaptureStdout();
    upgrade_firmware(page, {"127.30.3.21"}, name, true, true, kQuick);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(page.calls(), expected) << name;
  }
  EXPECT_TRUE(miners.requests().empty());
}

TEST_F(BatchUpgradeTest, AGoneWindowStartsNoFurtherMiner) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.3.31")});
  testing_support::RecordingView page;
  page.setGone();
  upgrade_firmware(page, {"127.30.3.31", "127.30.3.32"}, "fw.qzv", true, false, kQuick);
  EXPECT_TRUE(miners.requests().empty());
}

// How often a file is opened, by anyone, from now on. Closes are watched too:
// inotify merges an event with an identical one still unread, so opens
// alone would count as one.
class OpenCount {
 public:
  explicit OpenCount(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~OpenCount() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;

  bool watching() const { return fd_ >= 0 && watch_ >= 0; }

  struct Counts {
    int opens = 0;
    int closes = 0;
  };
  // The events since the last call.
  Counts take() {
    Counts counts;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return counts;
      for (const char* p = buffer; p < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->mask & IN_OPEN) ++counts.opens;
        if (event->mask & IN_CLOSE) ++counts.closes;
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
  int watch_ = -1;
};

// A miner of the second model the tests' containers hold.
fake_miner::MinerConfig secondModel(std::string address) {
  auto miner = fake_miner::defaultMiner(std::move(address));
  miner.replies["/cgi-bin/miner_type.cgi"] =
      Reply{.body = R"({"miner_type":"Fake S2","subtype":"CB2"})"};
  return miner;
}

const fixtures::ContainerLayout kTwoModels = {
    .items = {{.board = "CB1", .miner = "Fake S1", .image = "image for S1"},
              {.board = "CB2", .miner = "Fake S2", .image = "image for S2"}}};

// What each miner's authorized upload carried, by address: the name
// `known` gives those bytes, else their size.
std::map<std::string, std::string> sent(const fake_miner::FakeMiners& miners,
                                        const std::map<std::string, std::string>& known) {
  std::map<std::string, std::string> out;
  for (const auto& r : miners.requests()) {
    if (!r.authorized || !r.form) continue;
    auto name = known.find(std::string(r.formContent()));
    out[r.miner] = name == known.end() ? std::to_string(r.formContent().size()) + " other bytes"
                                       : name->second;
  }
  return out;
}

// A batch reads the file once for its fingerprint and takes each model's
// image from it once: more miners of the models already seen open the file
// no more often, whether it is a container or sent whole.
TEST_F(BatchUpgradeTest, EachModelsImageIsReadOncePerBatch) {
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.30.3.101"), fake_miner::defaultMiner("127.30.3.102"),
       fake_miner::defaultMiner("127.30.3.103"), fake_miner::defaultMiner("127.30.3.104"),
       secondModel("127.30.3.111"), secondModel("127.30.3.112"), secondModel("127.30.3.113")});
  struct File {
    std::string name;
    std::string bytes;
    std::map<std::string, std::string> images;  // names of the bytes sent
    std::string first, second;                  // what miners of each model get
  };
  const std::vector<File> files = {
      {"plain image", image_, {{image_, "the whole file"}}, "the whole file", "the whole file"},
      {"container",
       fixtures::buildContainer(kTwoModels),
       {{"image for S1", "S1's image"}, {"image for S2", "S2's image"}},
       "S1's image",
       "S2's image"},
  };
  const std::vector<std::string> one = {"127.30.3.101"};
  const std::vector<std::string> manyOfOne = {"127.30.3.101", "127.30.3.102", "127.30.3.103",
                                              "127.30.3.104"};
  const std::vector<std::string> two = {"127.30.3.101", "127.30.3.111"};
  const std::vector<std::string> manyOfTwo = {"127.30.3.101", "127.30.3.111", "127.30.3.102",
                                              "127.30.3.112", "127.30.3.103", "127.30.3.113"};
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    fixtures::writeFile("fw.qzv", file.bytes);
    OpenCount watch("fw.qzv");
    ASSERT_TRUE(watch.watching()) << std::strerror(errno);
    std::map<std::size_t, int> opens;  // by the batch's size
    for (const auto* batch : {&one, &manyOfOne, &two, &manyOfTwo}) {
      miners.clearRequests();
      testing_support::RecordingView page;
      ::testing::internal::CaptureStdout();
      upgrade_firmware(page, *batch, "fw.qzv", true, false, kQuick);
      ::testing::internal::GetCapturedStdout();
      const auto events = watch.take();
      EXPECT_EQ(events.closes, events.opens) << "every open closed again";
      opens[batch->size()] = events.opens;
      EXPECT_EQ(page.calls().back(), counts("upgrade_completed", int(batch->size()), 0));
      std::map<std::string, std::string> expected;
      for (const auto& address : *batch)
        expected[address] = address < "127.30.3.110" ? file.first : file.second;
      EXPECT_EQ(sent(miners, file.images), expected);
    }
    EXPECT_EQ(opens[manyOfOne.size()], opens[one.size()]);
    EXPECT_EQ(opens[manyOfTwo.size()], opens[two.size()]);
  }
}

// Rewrites the firmware file as soon as one given miner has taken it.
class RewritingView : public testing_support::RecordingView {
 public:
  RewritingView(std::string after, std::string bytes, bool inPlace)
      : after_(std::move(after)), bytes_(std::move(bytes)), inPlace_(inPlace) {}
  void showUpgradeOutcome(const std::string& ip, UpgradeOutcome outcome,
                          const std::string& reason) override {
    RecordingView::showUpgradeOutcome(ip, outcome, reason);
    if (ip != after_ || outcome != UpgradeOutcome::upgraded) return;
    if (inPlace_) {
      fixtures::writeFile("fw.qzv", bytes_);
    } else {
      fixtures::writeFile("new.qzv", bytes_);
      std::filesystem::rename("new.qzv", "fw.qzv");
    }
  }

 private:
  const std::string after_, bytes_;
  const bool inPlace_;
};

// A file rewritten or replaced while the batch runs never reaches a miner,
// alone or mixed with the old one: the miners get the bytes read before the
// change, those whose image was still to be read fail, and the log says that
// the file changed.
TEST_F(BatchUpgradeTest, AFileChangedDuringTheBatchIsNotMixedAndTheLogSaysSo) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.30.3.121"),
                                 fake_miner::defaultMiner("127.30.3.122"),
                                 secondModel("127.30.3.123")});
  const std::vector<std::string> batch = {"127.30.3.121", "127.30.3.122", "127.30.3.123"};
  const fixtures::ContainerLayout other = {
      .items = {{.board = "CB1", .miner = "Fake S1", .image = "new image for S1"},
                {.board = "CB2", .miner = "Fake S2", .image = "new image for S2"}}};
  const std::string container = fixtures::buildContainer(kTwoModels);
  const std::string changed = "the firmware file changed after the batch began (its SHA-256 was ";
  struct Case {
    std::string name;
    std::string before, after;  // the file at the start, and once the first miner took it
    bool inPlace;
    std::map<std::string, std::string> sent;  // by address
    std::string thirdFails;                   // the start of its reason; empty: upgraded
  };
  const std::vector<Case> cases = {
      {"plain image rewritten",
       image_,
       "\xAB" + std::string(5000, 'n'),
       true,
       {{"127.30.3.121", "old plain image"},
        {"127.30.3.122", "old plain image"},
        {"127.30.3.123", "old plain image"}},
       ""},
      {"container rewritten",
       container,
       fixtures::buildContainer(other),
       true,
       {{"127.30.3.121", "old image for S1"}, {"127.30.3.122", "old image for S1"}},
       changed},
      {"container replaced",
       container,
       fixtures::buildContainer(other),
       false,
       {{"127.30.3.121", "old image for S1"}, {"127.30.3.122", "old image for S1"}},
       changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::writeFile("fw.qzv", c.before);
    miners.clearRequests();
    RewritingView page("127.30.3.121", c.after, c.inPlace);
    const auto log = diagnostics::startLog(std::filesystem::current_path() / "run.log");
    ASSERT_TRUE(log);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    upgrade_firmware(page, batch, "fw.qzv", true, false, kQuick);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    diagnostics::endLog();
    const std::string logged = testing_support::fileContents(*log);
    std::filesystem::remove(*log);

    const std::map<std::string, std::string> names = {{image_, "old plain image"},
                                                      {"image for S1", "old image for S1"},
                                                      {"image for S2", "old image for S2"}};
    EXPECT_EQ(sent(miners, names), c.sent);
    const auto calls = page.calls();
    const bool thirdFailed = !c.thirdFails.empty();
    EXPECT_EQ(calls.back(), counts("upgrade_completed", thirdFailed ? 2 : 3, thirdFailed ? 1 : 0));
    if (thirdFailed) {
      const std::string failed = "showUpgradeOutcome(127.30.3.123, failed, " + c.thirdFails;
      EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.starts_with(failed); }),
                calls.end());
    }
    const std::string note =
        "upgrade: firmware file ./fw.qzv changed on disk during the batch: "
        "every upload sent the file as it was at the start";
    EXPECT_NE(err.find(note), std::string::npos) << err;
    EXPECT_NE(logged.find(note), std::string::npos) << logged;
  }

  // The file as it was: nothing to say.
  fixtures::writeFile("fw.qzv", image_);
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  upgrade_firmware(page, batch, "fw.qzv", true, false, kQuick);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("changed on disk"), std::string::npos);
}

// A file that carries the container's mark but fails its checksum is a
// damaged container: every miner is asked for its model and then refused,
// never sent the file whole.
TEST_F(BatchUpgradeTest, ADamagedContainerReachesNoMiner) {
  fixtures::writeContainer("fw.qzv", {.items = kTwoModels.items, .wrongCrc = true});
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.30.3.131"), secondModel("127.30.3.132")});
  testing_support::RecordingView page;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  upgrade_firmware(page, {"127.30.3.131", "127.30.3.132"}, "fw.qzv", true, false, kQuick);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "get checkbox:%d true\nchecksum error\nchecksum error\n");
  for (const char* address : {"127.30.3.131", "127.30.3.132"}) {
    EXPECT_EQ(paths(miners, address), std::vector<std::string>{"GET /cgi-bin/miner_type.cgi"})
        << address;
  }
  EXPECT_EQ(page.calls().back(), counts("upgrade_completed", 0, 2));
}

}  // namespace
}  // namespace app
