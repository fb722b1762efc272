#include "cli/journal.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "cli/run_control.hpp"
#include "container_writer.hpp"
#include "file_contents.hpp"
#include "platform/process_id.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Stage = EarlierCourse::Stage;

std::string line(const std::string& event, const std::string& ip, const std::string& mac,
                 const std::string& extra = "") {
  return R"({"time":"2026-12-14T10:00:00Z","event":")" + event + R"(","ip":")" + ip +
         R"(","mac":")" + mac + R"(","sn":")" + (mac.empty() ? "" : "SN-" + mac) + "\"" +
         extra + "}\n";
}

std::string started(const std::string& ip, const std::string& mac, const std::string& build) {
  return line("started", ip, mac, R"(,"build":")" + build + "\"");
}

std::string outcome(const std::string& ip, const std::string& mac, const std::string& word) {
  return line("outcome", ip, mac, R"(,"outcome":")" + word + R"(","reason":"r")");
}

const std::string kRun =
    R"({"time":"2026-12-14T09:00:00Z","event":"run","pid":4321,"firmware":"fw.qzv","sha256":"abc","size":9})"
    "\n";

// A miner's identity as its journal lines above tell it.
Identity id(const std::string& mac) { return Identity::of(mac, "SN-" + mac); }

// What the journal says of each miner: by identity when both sides tell
// it, else by address; by its last events. An upload accepted (or sent
// whole, its answer lost) but never seen back is not done, and not to be
// sent again; only a return with a new build is done.
TEST(JournalState, CourseByLastEventsMatchedByIdentityElseAddress) {
  const std::string journal =
      kRun + started("10.0.0.1", "aa", "b1") + line("uploaded", "10.0.0.1", "aa") +
      outcome("10.0.0.1", "aa", "upgraded") +                                  // back
      started("10.0.0.2", "bb", "b1") + outcome("10.0.0.2", "bb", "failed") +  // taken up
      started("10.0.0.3", "cc", "b3") + line("uploaded", "10.0.0.3", "cc") +   // took it
      started("10.0.0.4", "dd", "b4") + line("cut", "10.0.0.4", "dd") +        // cut
      started("10.0.0.5", "", "b5") + outcome("10.0.0.5", "", "success") +     // no identity
      started("10.0.0.6", "ee", "b6") + outcome("10.0.0.6", "ee", "not-started") +
      outcome("10.0.0.7", "ff", "unchanged") + kRun + outcome("10.0.0.7", "ff", "upgraded") +
      started("10.0.0.8", "02:0A:BC:00:00:08", "b8") +
      outcome("10.0.0.8", "02:0A:BC:00:00:08", "success") + line("started", "10.0.0.9", "99") +
      R"({"event":"started","ip":"10.0.0.10","mac":"aa-only","sn":""})"
      "\n" +
      outcome("10.0.0.11", "hh", "already-upgraded") + started("10.0.0.12", "ii", "b12") +
      line("uploaded", "10.0.0.12", "ii") + outcome("10.0.0.12", "ii", "not-back") +
      started("10.0.0.14", "jj", "b14") + line("sent", "10.0.0.14", "jj") +
      outcome("10.0.0.14", "jj", "failed") + started("10.0.0.15", "kk", "b15") +
      line("uploaded", "10.0.0.15", "kk") + outcome("10.0.0.15", "kk", "unchanged") +
      started("10.0.0.16", "ll", "b16") + line("uploaded", "10.0.0.16", "ll") +
      outcome("10.0.0.16", "ll", "not-back") + started("10.0.0.17", "mm", "b17") +
      line("sent", "10.0.0.17", "mm") + outcome("10.0.0.17", "mm", "failed") + kRun +
      outcome("10.0.0.16", "ll", "not-back") + outcome("10.0.0.17", "mm", "not-back");
  auto state = JournalState::parse(journal);
  ASSERT_TRUE(state) << state.error().message;
  struct Case {
    std::string ip;
    Identity identity;
    Stage stage;
    std::string build = "";
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", id("aa"), Stage::verified, "b1"},
      {"10.0.0.99", id("aa"), Stage::verified, "b1"},             // moved: found by its identity
      {"10.0.0.3", id("aa"), Stage::verified, "b1"},              // moved onto another's address
      {"10.0.0.1", id("cc"), Stage::accepted, "b3"},              // and the other one onto its
      {"10.0.0.1", id("zz"), Stage::none},                        // another miner took the address
      {"10.0.0.1", {}, Stage::verified, "b1"},                    // tells nothing now: by address
      {"10.0.0.1", Identity::of("aa", "other"), Stage::none},     // same MAC, another serial
      {"10.0.0.1", Identity::of("other", "SN-aa"), Stage::none},  // same serial, another MAC
      {"10.0.0.2", id("bb"), Stage::none},
      {"10.0.0.3", id("cc"), Stage::accepted, "b3"},
      {"10.0.0.4", id("dd"), Stage::started, "b4"},
      {"10.0.0.5", id("gg"), Stage::accepted, "b5"},  // recorded without identity: by address
      {"10.0.0.5", {}, Stage::accepted, "b5"},
      {"10.0.0.6", id("ee"), Stage::none},
      {"10.0.0.7", id("ff"), Stage::verified},  // the later run's outcome counts
      {"10.0.0.8", Identity::of("02-0a-bc-00-00-08", "sn-02:0a:bc:00:00:08"), Stage::accepted,
       "b8"},                                  // written otherwise, the same miner
      {"10.0.0.9", id("99"), Stage::started},  // no build recorded
      {"10.0.0.10", Identity::of("aa-only", "X"), Stage::started},  // a MAC alone: by address
      {"10.0.0.11", id("hh"), Stage::verified},
      // Accepted and not seen back in time: it may still come back with the
      // new build, so it is checked again, never sent again.
      {"10.0.0.12", id("ii"), Stage::accepted, "b12"},
      {"10.0.0.13", {}, Stage::none},
      // Sent whole, its answer lost, not seen back: the same.
      {"10.0.0.14", id("jj"), Stage::sent, "b14"},
      {"10.0.0.15", id("kk"), Stage::none},  // back with its old build: taken up again
      // A resumed run that did not see it back either.
      {"10.0.0.16", id("ll"), Stage::accepted, "b16"},
      {"10.0.0.17", id("mm"), Stage::sent, "b17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.identity.mac + " " + c.identity.serial);
    const EarlierCourse course = state->find(c.ip, c.identity);
    EXPECT_EQ(course.stage, c.stage);
    if (c.stage != Stage::none) {
      EXPECT_EQ(course.buildBefore, c.build);
    }
  }
  ASSERT_EQ(state->runs().size(), 3u);
  EXPECT_EQ(state->runs()[0].pid, 4321u);
  EXPECT_EQ(state->runs()[0].sha256, "abc");
  EXPECT_EQ(state->runs()[0].firmware, "fw.qzv");
}

TEST(JournalState, TornLinesAndDamage) {
  const std::string done = kRun + outcome("10.0.0.1", "aa", "upgraded");
  const std::string torn = R"({"time":"2026-12-14T10:00:01Z","event":"outc)";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: read, with 10.0.0.1 done
  };
  const std::vector<Case> cases = {
      {"torn last line", done + torn, ""},
      {"torn line before the next run", done + torn + "\n" + kRun, ""},
      {"empty", "", "-"},
      {"damaged line in the middle", done + torn + "\n" + outcome("10.0.0.2", "bb", "failed"),
       "line 3 is not a journal entry"},
      {"not JSON at all", "hello\nworld\n", "line 1 is not a journal entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = JournalState::parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(state) << state.error().message;
      EXPECT_EQ(state->find("10.0.0.1", id("aa")).stage, Stage::verified);
    } else if (c.error == "-") {
      ASSERT_TRUE(state);
      EXPECT_EQ(state->find("10.0.0.1", id("aa")).stage, Stage::none);
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().message, c.error);
    }
  }
}

class JournalFile : public ::testing::Test {
 protected:
  JournalFile() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("norvyn-journal-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  ~JournalFile() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// A journal continued after a crash: the torn line is closed off, the new
// run's line names its process and file, the events follow on lines of
// their own, and the whole reads back.
TEST_F(JournalFile, ContinuesAfterATornLineAndReadsBack) {
  const std::string file = path("run.jsonl");
  fixtures::writeFile(file, kRun + outcome("10.0.0.1", "aa", "upgraded") + R"({"event":"sta)");
  {
    auto journal = Journal::open(file);
    ASSERT_TRUE(journal) << journal.error().message;
    EXPECT_EQ((*journal)->earlier().find("10.0.0.1", id("aa")).stage, Stage::verified);
    ASSERT_TRUE((*journal)->begin("fw.qzv", "abc", 9));
    RunControl control;
    ASSERT_TRUE((*journal)->started("10.0.0.2", id("bb"), "b2"));
    ASSERT_TRUE(control.beginUpload("10.0.0.2", id("bb")));
    ASSERT_TRUE((*journal)->uploaded("10.0.0.2", id("bb"), control));
    EXPECT_TRUE(control.uploadsUnderWay().empty()) << "recorded and no longer under way";
    ASSERT_TRUE((*journal)->outcome("10.0.0.2", id("bb"), Outcome::upgraded, "build a -> b\x01\xff",
                                    "10.0.0.9"));
    ASSERT_TRUE((*journal)->started("10.0.0.3", {}, ""));
  }
  auto state = JournalState::read(file);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->find("10.0.0.1", id("aa")).stage, Stage::verified);
  EXPECT_EQ(state->find("10.0.0.9", id("bb")).stage, Stage::verified);
  EXPECT_EQ(state->find("10.0.0.9", id("bb")).buildBefore, "b2");
  EXPECT_EQ(state->find("10.0.0.3", {}).stage, Stage::started);
  ASSERT_EQ(state->runs().size(), 2u);
  EXPECT_EQ(state->runs()[1].pid, platform::processId());
  EXPECT_EQ(state->runs()[1].firmware, "fw.qzv");
  EXPECT_EQ(state->runs()[1].sha256, "abc");
  const std::string text = testing_support::fileContents(file);
  EXPECT_NE(text.find(R"({"event":"sta)" "\n{"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("at":"10.0.0.9")"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n"));
  auto missing = JournalState::read(path("none.jsonl"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->find("10.0.0.1", {}).stage, Stage::none);
}

// One run at a time: a second open of a journal in use is refused and names
// the run that holds it; once that run has ended, the journal opens again.
TEST_F(JournalFile, ASecondRunIsRefusedAndToldWhoHoldsIt) {
  const std::string file = path("run.jsonl");
  {
    auto first = Journal::open(file);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE((*first)->begin("fw.qzv", "abc", 9));
    auto second = Journal::open(file);
    ASSERT_FALSE(second);
    const std::string begun = JournalState::read(file)->runs().back().time;
    EXPECT_EQ(second.error().message, "journal " + file + " is in use by another run (process " +
                                          std::to_string(platform::processId()) + ", begun " +
                                          begun + ")");
  }
  EXPECT_TRUE(Journal::open(file));
}

// Every run of a journal sent the same file.
TEST_F(JournalFile, ItsRunsMustHaveSentThisVeryFile) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: this file's journal
  };
  const std::string other =
      R"({"time":"2026-12-14T09:00:00Z","event":"run","pid":1,"firmware":"old.qzv","sha256":"def","size":9})"
      "\n";
  const std::string unnamed = R"({"time":"2026-12-14T09:00:00Z","event":"run"})"
                              "\n";
  const std::vector<Case> cases = {
      {"new", "", ""},
      {"same file twice", kRun + outcome("10.0.0.1", "aa", "upgraded") + kRun, ""},
      {"another file", other + outcome("10.0.0.1", "aa", "upgraded"),
       " belongs to another firmware file (old.qzv, SHA-256 def), not to this one (SHA-256 abc): a "
       "rollout of other firmware, or of a changed file, needs a journal of its own"},
      {"this file after another", other + kRun,
       " belongs to another firmware file (old.qzv, SHA-256 def), not to this one (SHA-256 abc): a "
       "rollout of other firmware, or of a changed file, needs a journal of its own"},
      {"a run that names none", unnamed + outcome("10.0.0.1", "aa", "upgraded"),
       " does not say which firmware its miners got (an older norvyn-cli wrote it): start a new "
       "journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("run.jsonl");
    fixtures::writeFile(file, c.text);
    auto journal = Journal::open(file);
    ASSERT_TRUE(journal) << journal.error().message;
    auto checked = (*journal)->checkFirmware("abc");
    EXPECT_EQ(checked ? "" : checked.error().message,
              c.error.empty() ? "" : "journal " + file + c.error);
  }
}

// A second interrupt's cut: every upload still under way gets its line, and
// nothing follows it, so that no upload ends as cut and accepted at once.
TEST_F(JournalFile, CutLinesCloseTheJournal) {
  const std::string file = path("run.jsonl");
  auto journal = Journal::open(file);
  ASSERT_TRUE(journal) << journal.error().message;
  ASSERT_TRUE((*journal)->begin("fw.qzv", "abc", 9));
  RunControl control;
  for (const char* mac : {"aa", "bb"}) {
    const std::string ip = std::string("10.0.0.") + (mac[0] == 'a' ? "1" : "2");
    ASSERT_TRUE((*journal)->started(ip, id(mac), "b"));
    ASSERT_TRUE(control.beginUpload(ip, id(mac)));
  }
  ASSERT_TRUE((*journal)->uploaded("10.0.0.2", id("bb"), control));
  EXPECT_EQ((*journal)->cutAndClose(control), 1u);
  // The upload to .1 is accepted just after the cut: too late to be written.
  EXPECT_FALSE((*journal)->uploaded("10.0.0.1", id("aa"), control));
  EXPECT_FALSE((*journal)->outcome("10.0.0.1", id("aa"), Outcome::success, "r", ""));
  auto state = JournalState::read(file);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->find("10.0.0.1", id("aa")).stage, Stage::started);
  EXPECT_EQ(state->find("10.0.0.2", id("bb")).stage, Stage::accepted);
  EXPECT_EQ(testing_support::fileContents(file).find(R"("event":"cut","ip":"10.0.0.2")"),
            std::string::npos);
}

// Holds an upload's end until another thread has looked at the uploads
// under way (or for a second, when nobody can look meanwhile).
class HeldEnd : public RunControl {
 public:
  void endUpload(const std::string& ip, bool accepted) override {
    {
      std::unique_lock lock(mutex_);
      ending_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 1s, [&] { return looked_; });
    }
    RunControl::endUpload(ip, accepted);
  }
  std::vector<Upload> uploadsUnderWay() const override {
    auto uploads = RunControl::uploadsUnderWay();
    std::lock_guard lock(mutex_);
    looked_ = true;
    changed_.notify_all();
    return uploads;
  }
  void awaitEnding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ending_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool ending_ = false;          // guarded by mutex_
  mutable bool looked_ = false;  // guarded by mutex_
};

// A cut that comes while an accepted upload's line is being written: the
// line and the upload's end are one step, so the cut finds the upload
// either unrecorded and under way, or recorded and over; never recorded
// and still under way, which would give it an "uploaded" and a "cut" line.
TEST_F(JournalFile, ACutNeverComesBetweenAnUploadsLineAndItsEnd) {
  const std::string file = path("run.jsonl");
  auto journal = Journal::open(file);
  ASSERT_TRUE(journal) << journal.error().message;
  ASSERT_TRUE((*journal)->begin("fw.qzv", "abc", 9));
  HeldEnd control;
  ASSERT_TRUE((*journal)->started("10.0.0.1", id("aa"), "b"));
  ASSERT_TRUE(control.beginUpload("10.0.0.1", id("aa")));
  Status recorded;
  std::thread worker([&] { recorded = (*journal)->uploaded("10.0.0.1", id("aa"), control); });
  control.awaitEnding();  // its line is written; its end is held
  const std::size_t cut = (*journal)->cutAndClose(control);
  worker.join();
  EXPECT_TRUE(recorded);
  EXPECT_EQ(cut, 0u);
  const std::string text = testing_support::fileContents(file);
  EXPECT_NE(text.find(R"("event":"uploaded")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("event":"cut")"), std::string::npos) << text;
}

}  // namespace
}  // namespace cli
