#include "cli/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "container_writer.hpp"
#include "file_contents.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

std::string line(const std::string& event, const std::string& ip, const std::string& mac,
                 const std::string& extra = "") {
  return R"({"time":"2026-12-14T10:00:00Z","event":")" + event + R"(","ip":")" + ip +
         R"(","mac":")" + mac + R"(","sn":")" + (mac.empty() ? "" : "SN-" + mac) + "\"" +
         extra + "}\n";
}

std::string outcome(const std::string& ip, const std::string& mac, const std::string& word) {
  return line("outcome", ip, mac, R"(,"outcome":")" + word + R"(","reason":"r")");
}

const std::string kRun = "{\"time\":\"2026-12-14T09:00:00Z\",\"event\":\"run\"}\n";

// Which miners a journal counts as done: by identity when both sides know
// it, else by address; by their last event.
TEST(JournalState, DoneByLastEventMatchedByIdentityElseAddress) {
  const std::string journal =
      kRun + line("started", "10.0.0.1", "aa") + line("uploaded", "10.0.0.1", "aa") +
      outcome("10.0.0.1", "aa", "upgraded") +                                      // done
      line("started", "10.0.0.2", "bb") + outcome("10.0.0.2", "bb", "failed") +   // taken up
      line("started", "10.0.0.3", "cc") + line("uploaded", "10.0.0.3", "cc") +    // took it
      line("started", "10.0.0.4", "dd") + line("cut", "10.0.0.4", "dd") +         // cut
      line("started", "10.0.0.5", "") + outcome("10.0.0.5", "", "success") +      // no identity
      line("started", "10.0.0.6", "ee") + outcome("10.0.0.6", "ee", "not-started") +
      outcome("10.0.0.7", "ff", "unchanged") + kRun + outcome("10.0.0.7", "ff", "upgraded");
  auto state = JournalState::parse(journal);
  ASSERT_TRUE(state) << state.error().message;
  struct Case {
    std::string ip;
    Identity identity;
    bool done;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", {"aa", "SN-aa"}, true},
      {"10.0.0.99", {"aa", "SN-aa"}, true},   // moved: found by its identity
      {"10.0.0.1", {"zz", "SN-zz"}, false},   // another miner took the address
      {"10.0.0.1", {}, true},                 // silent now: by address
      {"10.0.0.1", {"aa", "other"}, false},   // same MAC, another serial
      {"10.0.0.2", {"bb", "SN-bb"}, false},
      {"10.0.0.3", {"cc", "SN-cc"}, true},
      {"10.0.0.4", {"dd", "SN-dd"}, false},
      {"10.0.0.5", {"gg", "SN-gg"}, true},    // recorded without identity: by address
      {"10.0.0.5", {}, true},
      {"10.0.0.6", {"ee", "SN-ee"}, false},
      {"10.0.0.7", {"ff", "SN-ff"}, true},    // the later run's outcome counts
      {"10.0.0.8", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state->done(c.ip, c.identity), c.done) << c.ip << " " << c.identity.mac;
  }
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
      EXPECT_TRUE(state->done("10.0.0.1", {"aa", "SN-aa"}));
    } else if (c.error == "-") {
      ASSERT_TRUE(state);
      EXPECT_FALSE(state->done("10.0.0.1", {"aa", "SN-aa"}));
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().message, c.error);
    }
  }
}

// A journal continued after a crash: the torn line is closed off, the new
// events follow on lines of their own, and the whole reads back.
TEST(Journal, ContinuesAfterATornLineAndReadsBack) {
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("norvyn-journal-" + std::to_string(random()));
  fs::create_directories(dir);
  const std::string path = (dir / "run.jsonl").string();
  fixtures::writeFile(path, kRun + outcome("10.0.0.1", "aa", "upgraded") + R"({"event":"sta)");
  {
    auto journal = Journal::open(path);
    ASSERT_TRUE(journal) << journal.error().message;
    journal->started("10.0.0.2", {"bb", "SN-bb"});
    journal->uploaded("10.0.0.2", {"bb", "SN-bb"});
    journal->outcome("10.0.0.2", {"bb", "SN-bb"}, "upgraded", "build a -> b\x01\xff", "10.0.0.9");
    journal->started("10.0.0.3", {});
    journal->cut("10.0.0.3", {});
  }
  auto state = JournalState::read(path);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->done("10.0.0.1", {"aa", "SN-aa"}));
  EXPECT_TRUE(state->done("10.0.0.9", {"bb", "SN-bb"}));
  EXPECT_FALSE(state->done("10.0.0.3", {}));
  const std::string text = testing_support::fileContents(path);
  EXPECT_NE(text.find(R"({"event":"sta)" "\n{"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("at":"10.0.0.9")"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n"));
  auto missing = JournalState::read((dir / "none.jsonl").string());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->done("10.0.0.1", {}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cli
