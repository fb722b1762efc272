#include "miner/upgrade_course.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fake_miner.hpp"
#include "platform/utf8_path.hpp"

// Fake miners of these tests live in 127.10.6.0/24, one address per case.

namespace miner {
namespace {

namespace fs = std::filesystem;
using fake_miner::FakeMiners;
using fake_miner::Reply;

// Writes down every step it is told of, and ends the course at the one it
// is told to.
class RecordedSteps : public UploadSteps {
 public:
  enum class Stop { never, atModel, atUpload };
  explicit RecordedSteps(Stop stop) : stop_(stop) {}

  bool modelAnswered(const Result<mtype>& model) override {
    steps.push_back(model ? "model " + model->MinerType : "no model");
    return stop_ != Stop::atModel;
  }
  bool uploadBegins(const FirmwareImage&) override {
    steps.push_back("upload");
    return stop_ != Stop::atUpload;
  }
  void uploadEnded(const Status& sent, const FirmwareImage* image) override {
    steps.push_back(std::string(sent ? "accepted" : "refused") + (image ? " (sent)" : ""));
  }

  std::vector<std::string> steps;

 private:
  Stop stop_;
};

class UploadCourseTest : public ::testing::Test {
 protected:
  // A plain image: it passes the single-image test, and its ".qzv" name
  // makes an error answer count as a refused upload.
  UploadCourseTest()
      : file_(fs::path(::testing::TempDir()) /
              ("norvyn-course-" + std::to_string(std::random_device()()) + ".qzv")) {
    std::string bytes(4096, '\0');
    bytes[0] = '\xAB';
    std::ofstream(file_, std::ios::binary).write(bytes.data(), bytes.size());
    path_ = platform::utf8FromPath(file_);
    auto opened = ImageCache::open(path_);
    EXPECT_TRUE(opened) << opened.error().message;
    if (opened) images_ = std::move(*opened);
  }
  ~UploadCourseTest() override { fs::remove(file_); }

  const fs::path file_;
  std::string path_;
  std::unique_ptr<ImageCache> images_;
};

// Every course in one table: what the miner answers, what the steps and
// the batch ask for, and what the miner was asked in turn.
TEST_F(UploadCourseTest, AsksForTheSuffixAfterTheUploadWhateverItsOutcome) {
  using Stop = RecordedSteps::Stop;
  struct Case {
    const char* name;
    std::map<std::string, Reply> replies;
    Configuration configuration;
    bool ipSuffix;
    Stop stop;
    bool ends;  // the course ends without a step ending it
    std::vector<std::string> steps;
    std::vector<std::string> asked;  // the authorized requests' paths, in order
  };
  const std::string type = "/cgi-bin/miner_type.cgi";
  const std::string keep = "/cgi-bin/upgrade.cgi";
  const std::string clear = "/cgi-bin/upgrade_clear.cgi";
  const std::string suffix = "/cgi-bin/set_miner_conf.cgi";
  const Reply refused{.body = R"({"stats":"error","code":"U002"})"};
  const Case cases[] = {
      {"accepted, suffix",
       {},
       Configuration::keep,
       true,
       Stop::never,
       true,
       {"model Fake S1", "upload", "accepted (sent)"},
       {type, keep, suffix}},
      {"refused, suffix all the same",
       {{keep, refused}},
       Configuration::keep,
       true,
       Stop::never,
       true,
       {"model Fake S1", "upload", "refused (sent)"},
       {type, keep, suffix}},
      {"no model, suffix all the same",
       {{type, Reply{.status = 500, .body = "x"}}},
       Configuration::keep,
       true,
       Stop::never,
       true,
       {"no model", "refused"},
       {type, suffix}},
      {"kept, no suffix asked",
       {},
       Configuration::keep,
       false,
       Stop::never,
       true,
       {"model Fake S1", "upload", "accepted (sent)"},
       {type, keep}},
      {"cleared: never a suffix",
       {},
       Configuration::clear,
       true,
       Stop::never,
       true,
       {"model Fake S1", "upload", "accepted (sent)"},
       {type, clear}},
      {"ended at the model",
       {},
       Configuration::keep,
       true,
       Stop::atModel,
       false,
       {"model Fake S1"},
       {type}},
      {"ended before the upload",
       {},
       Configuration::keep,
       true,
       Stop::atUpload,
       false,
       {"model Fake S1", "upload"},
       {type}},
  };
  int host = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ip = "127.10.6." + std::to_string(host++);
    auto config = fake_miner::defaultMiner(ip);
    for (const auto& [path, reply] : c.replies) config.replies[path] = reply;
    FakeMiners miners({config});
    RecordedSteps steps(c.stop);
    const auto end =
        uploadCourse(ip, {path_, images_.get(), {}, c.configuration, c.ipSuffix}, steps);
    EXPECT_EQ(end.has_value(), c.ends);
    EXPECT_EQ(steps.steps, c.steps);
    if (end) {
      EXPECT_EQ(end->suffix.has_value(), c.ipSuffix && c.configuration == Configuration::keep);
    }
    std::vector<std::string> asked;
    for (const auto& r : miners.requests(ip)) {
      if (r.authorized) asked.push_back(r.target);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

// A file that gave no images fails every miner with its reason after the
// model query, and the suffix still follows.
TEST_F(UploadCourseTest, AFileWithoutImagesFailsWithItsReason) {
  const std::string ip = "127.10.6.20";
  FakeMiners miners({fake_miner::defaultMiner(ip)});
  RecordedSteps steps(RecordedSteps::Stop::never);
  const auto end = uploadCourse(
      ip, {path_, nullptr, Error{"open fw.qzv: gone"}, Configuration::keep, true}, steps);
  ASSERT_TRUE(end);
  ASSERT_FALSE(end->sent);
  EXPECT_EQ(end->sent.error().message, "open fw.qzv: gone");
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"model Fake S1", "refused"}));
  EXPECT_TRUE(end->suffix && *end->suffix);
}

}  // namespace
}  // namespace miner
