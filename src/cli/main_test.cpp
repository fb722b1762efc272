// The program itself, run as an operator's script runs it: its three output
// forms, its result lines and exit statuses, and its refusals.
// Addresses: 127.96.0.0/16; 127.99.3.0/24 in a network namespace of the
// test's own.


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "container_writer.hpp"
#include "fake_miner.hpp"
#include "norvyn_version.hpp"
#include "cli_program.hpp"
#include "private_network.hpp"

namespace {

using namespace std::chrono_literals;
using fake_miner::Reply;
namespace fs = std::filesystem;

using testing_support::CliProgram;
using testing_support::fileContents;
using testing_support::Finished;
using testing_support::lines;

class ProgramTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return program_.path(name); }

  // Runs norvyn-cli with `args`; ends it if it runs past 40 s: four times
  // the connection check's 10 s limit, which a scan of a silent address
  // waits out, so that ThreadSanitizer on two busy cores stays inside.
  Finished run(const std::vector<std::string>& args,
               const CliProgram::Settings& env = {}) const {
    return program_.finish(program_.start(args, env), 40s);
  }

 private:
  CliProgram program_{"norvyn-cli-program-"};
};

// Three miners among five addresses of `block`, one without pools. Each test
// has a block of its own: CTest runs them side by side.
std::vector<fake_miner::MinerConfig> smallFarm(const std::string& block) {
  std::vector<fake_miner::MinerConfig> miners;
  for (int last : {4, 2, 5})
    miners.push_back(fake_miner::defaultMiner(block + std::to_string(last)));
  miners[2].replies["/cgi-bin/get_miner_conf.cgi"] = Reply{.body = "{}"};
  return miners;
}

TEST_F(ProgramTest, ScanInItsThreeForms) {
  fake_miner::FakeMiners miners(smallFarm("127.96.1."));

  const Finished json = run({"scan", "--json", "127.96.1.1-5"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto rows = nlohmann::ordered_json::parse(json.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].dump(),
            R"({"ip":"127.96.1.2","miner_type":"Fake S1","sn":"FAKE2","mac":"02:00:00:00:00:02",)"
            R"("version":"202311171737","pool":["stratum+tcp://pool.invalid:3333",)"
            R"("stratum+tcp://backup.invalid:3333"],"user":["farm.2","farm.2b"],)"
            R"("support_protect":"Yes","protect_switch":"Yes"})");
  EXPECT_EQ(rows[1]["ip"], "127.96.1.4");
  EXPECT_EQ(rows[2]["ip"], "127.96.1.5");
  EXPECT_TRUE(rows[2]["pool"].is_null());
  // Not a terminal: plain progress lines, the last one with the totals.
  const auto jsonErr = lines(json.err);
  ASSERT_GE(jsonErr.size(), 2u);
  EXPECT_EQ(jsonErr[jsonErr.size() - 2], "5/5 probed, 3 found");
  EXPECT_EQ(jsonErr.back(),
            "addresses 5: 3 miner, 2 refused, 0 no answer, 0 unreachable, 0 not a miner, "
            "0 wrong credentials");

  const Finished csv = run({"scan", "--csv", "--probes", "2", "127.96.1.0/29"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto csvLines = lines(csv.out);
  ASSERT_EQ(csvLines.size(), 4u);
  EXPECT_EQ(csvLines[0], "ip,miner_type,sn,mac,version,pool,user,support_protect,protect_switch\r");
  EXPECT_EQ(csvLines[1],
            "127.96.1.2,Fake S1,FAKE2,02:00:00:00:00:02,202311171737,"
            "stratum+tcp://pool.invalid:3333;stratum+tcp://backup.invalid:3333,farm.2;farm.2b,Yes,"
            "Yes\r");
  EXPECT_EQ(csvLines[3], "127.96.1.5,Fake S1,FAKE5,02:00:00:00:00:05,202311171737,,,Yes,Yes\r");
  const auto csvErr = lines(csv.err);
  ASSERT_GE(csvErr.size(), 2u);
  EXPECT_EQ(csvErr[csvErr.size() - 2], "6/6 probed, 3 found");

  const Finished table = run({"scan", "127.96.1.5", "127.96.1.1~127.96.1.3"});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto tableLines = lines(table.out);
  ASSERT_EQ(tableLines.size(), 3u);
  EXPECT_TRUE(tableLines[0].starts_with("IP          TYPE     SN     MAC                VERSION"))
      << tableLines[0];
  EXPECT_TRUE(tableLines[1].starts_with("127.96.1.2  Fake S1  FAKE2  02:00:00:00:00:02  "))
      << tableLines[1];
  EXPECT_TRUE(tableLines[2].starts_with("127.96.1.5  Fake S1  FAKE5")) << tableLines[2];

  const Finished none = run({"scan", "--json", "127.96.1.100-120"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[]\n");
}

// --saved scans the list the window's last Scan saved, ahead of the named
// ranges; what the page would not have made is left out with a line.
TEST_F(ProgramTest, ScanOfTheSavedList) {
  fake_miner::FakeMiners miners(smallFarm("127.96.9."));
  const std::vector<std::pair<std::string, std::string>> state = {{"XDG_STATE_HOME", path("state")}};
  const std::string list = path("state") + "/norvyn/ranges.json";
  fs::create_directories(path("state") + "/norvyn");
  struct Case {
    std::string saved;  // empty: no file
    std::vector<std::string> args;
    int status;
    std::vector<std::string> found;
    std::size_t problems;  // lines about the saved list
  };
  const Case cases[] = {
      {R"(["127.96.9.4~127.96.9.5"])", {"127.96.9.2"}, 0, {"127.96.9.2", "127.96.9.4", "127.96.9.5"}, 0},
      {R"(["127.96.9.4~127.96.9.5"])", {}, 0, {"127.96.9.4", "127.96.9.5"}, 0},
      {R"(["127.96.9.5~127.96.9.4", "127.96.9.1~127.96.9.2"])", {}, 0, {"127.96.9.2"}, 1},
      {"[\"127.96.9.4~127.96.9.5\", \"127", {"127.96.9.5"}, 0, {"127.96.9.5"}, 1},
      {"", {}, 2, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    fs::remove(list);
    if (!c.saved.empty()) fixtures::writeFile(list, c.saved);
    std::vector<std::string> args = {"scan", "--json", "--saved"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished r = run(args, state);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (r.status == 2) {
      EXPECT_TRUE(r.err.starts_with("norvyn-cli: scan --saved: there is no saved range list, and "
                                    "no range is named\nusage: "))
          << r.err;
      continue;
    }
    std::vector<std::string> found;
    for (const auto& row : nlohmann::json::parse(r.out)) found.push_back(row["ip"]);
    EXPECT_EQ(found, c.found);
    const auto err = lines(r.err);
    EXPECT_EQ(std::count_if(err.begin(), err.end(),
                            [&](const std::string& l) { return l.find(list) != std::string::npos; }),
              c.problems)
        << r.err;
  }
}

// Every mistake ends with status 2 and a message, before any miner hears of
// it.
// scan --all gives every address its status, in each output form, and the
// summary counts them. Silent and unreachable addresses are made by the
// firewall of the test's own network namespace.
TEST_F(ProgramTest, ScanAllGivesEveryAddressItsStatus) {
  if (!testing_support::PrivateNetwork::enter()) GTEST_SKIP() << "needs root and iptables";
  ASSERT_TRUE(testing_support::PrivateNetwork::dropSyns("127.99.3.3"));
  ASSERT_TRUE(testing_support::PrivateNetwork::answerUnreachable("127.99.3.4"));
  std::vector<fake_miner::MinerConfig> configs;
  configs.push_back(fake_miner::defaultMiner("127.99.3.1"));
  configs.push_back(fake_miner::defaultMiner("127.99.3.5"));
  configs.back().replies.clear();  // every path a 404 page
  configs.push_back(fake_miner::defaultMiner("127.99.3.6"));
  configs.back().auth = fake_miner::AuthMode::rejectAll;
  fake_miner::FakeMiners miners(configs);

  const struct {
    std::string ip, status;
  } cases[] = {
      {"127.99.3.1", "miner"},       {"127.99.3.2", "refused"},
      {"127.99.3.3", "no answer"},   {"127.99.3.4", "unreachable"},
      {"127.99.3.5", "not a miner"}, {"127.99.3.6", "wrong credentials"},
  };
  const std::string summary =
      "addresses 6: 1 miner, 1 refused, 1 no answer, 1 unreachable, 1 not a miner, "
      "1 wrong credentials";

  const Finished json = run({"scan", "--all", "--json", "127.99.3.1-6"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(lines(json.err).back(), summary);
  const auto entries = nlohmann::ordered_json::parse(json.out);
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].ip);
    EXPECT_EQ(entries[i]["ip"], cases[i].ip);
    EXPECT_EQ(entries[i]["status"], cases[i].status);
    EXPECT_EQ(entries[i].size(), i == 0 ? 10u : 2u) << "a miner's row follows, nothing else";
  }
  EXPECT_EQ(entries[0]["miner_type"], "Fake S1");
  EXPECT_EQ(entries[0]["version"], "202311171737");

  const Finished table = run({"scan", "--all", "--connections", "1", "127.99.3.1-6"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(lines(table.err).back(), summary);
  const auto tableLines = lines(table.out);
  ASSERT_EQ(tableLines.size(), std::size(cases) + 1);
  EXPECT_TRUE(tableLines[0].starts_with("IP          STATUS             TYPE")) << tableLines[0];
  EXPECT_TRUE(tableLines[1].starts_with("127.99.3.1  miner              Fake S1")) << tableLines[1];
  for (std::size_t i = 1; i < std::size(cases); ++i)
    EXPECT_EQ(tableLines[i + 1], cases[i].ip + "  " + cases[i].status);

  const Finished csv = run({"scan", "--all", "--csv", "127.99.3.2-6"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto csvLines = lines(csv.out);
  ASSERT_EQ(csvLines.size(), std::size(cases));
  EXPECT_EQ(csvLines[0],
            "ip,status,miner_type,sn,mac,version,pool,user,support_protect,protect_switch\r");
  for (std::size_t i = 1; i < std::size(cases); ++i)
    EXPECT_EQ(csvLines[i], cases[i].ip + "," + cases[i].status + "\r");
}

TEST_F(ProgramTest, MistakesEndWithStatusTwoAndNothingSent) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.96.2.1")});
  fixtures::writeFile(path("fw.qzv"), "\xAB" + std::string(4095, 'f'));
  fixtures::writeFile(path("fw.bin"), "\xAB" + std::string(4095, 'f'));
  fixtures::writeFile(path("rows.json"), R"([{"ip":"127.96.2.1"},{"ip":"localhost"}])");
  const std::string fw = path("fw.qzv");
  fixtures::writeContainer(
      path("damaged.qzv"),
      {.items = {{.board = "CB1", .miner = "Fake S1", .image = "one"}}, .wrongCrc = true});
  fixtures::writeFile(path("damaged.jsonl"), "hello\n{}\n");
  fixtures::writeFile(path("other.jsonl"),
                      R"({"event":"run","pid":7,"firmware":"old.qzv","sha256":"def","size":3})"
                      "\n");
  fixtures::writeFile(path("older.jsonl"), R"({"event":"run"})"
                                           "\n");
  const std::string fwSha =
      "403e81794ab253b5297125db4e9133ed5118ebdbb34a61f4b6c5900fb8960572";  // of fw.qzv
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"scan", "127.96.2.1-300"},
       "bad target \"127.96.2.1-300\": not an address and a last part from 0 to 255"},
      {{"scan", "127.96.2.1", "127.96.2.0/8"},
       "bad target \"127.96.2.0/8\": a block's prefix length runs from 16 to 32"},
      {{"upgrade", "--firmware", fw, "127.96.2.1", "127.96.2.9~127.96.2.1"},
       "bad target \"127.96.2.9~127.96.2.1\": the end lies below the start"},
      {{"upgrade", "--firmware", path("none.qzv"), "127.96.2.1"},
       "firmware file " + path("none.qzv") + ": No such file or directory"},
      {{"upgrade", "--firmware", path("fw.bin"), "127.96.2.1"},
       "firmware file " + path("fw.bin") + ": its name must contain .qzv or .auth"},
      {{"upgrade", "--firmware", fw, "--parallel", "0", "127.96.2.1"},
       "--parallel takes a whole number from 1 to 32, not \"0\""},
      {{"upgrade", "--firmware", fw, "--parallel=33", "127.96.2.1"},
       "--parallel takes a whole number from 1 to 32, not \"33\""},
      {{"upgrade", "--firmware", fw, "--from", path("rows.json")},
       "--from " + path("rows.json") + ": row 2 has no dotted IPv4 address in \"ip\""},
      {{"upgrade", "--firmware", fw, "--from", path("absent.json")},
       "--from " + path("absent.json") + ": cannot be read"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      // A container whose checksum fails is no plain image: nothing of it is
      // sent, and there is nothing to plan.
      {{"upgrade", "--firmware", path("damaged.qzv"), "127.96.2.1"},
       "firmware file " + path("damaged.qzv") + ": checksum error"},
      {{"upgrade", "--plan", "--firmware", path("damaged.qzv"), "127.96.2.1"},
       "firmware file " + path("damaged.qzv") + ": checksum error"},
      // A journal that cannot be trusted or kept is no journal to run on.
      {{"upgrade", "--firmware", fw, "--journal", path("damaged.jsonl"), "127.96.2.1"},
       "journal " + path("damaged.jsonl") + ": line 1 is not a journal entry"},
      {{"upgrade", "--firmware", fw, "--journal", path("none/j.jsonl"), "127.96.2.1"},
       "journal open " + path("none/j.jsonl") + ": No such file or directory"},
      {{"upgrade", "--firmware", fw, "--journal", "/dev/full", "127.96.2.1"},
       "journal /dev/full: not a regular file"},
      {{"upgrade", "--firmware", fw, "--journal", path("other.jsonl"), "127.96.2.1"},
       "journal " + path("other.jsonl") +
           " belongs to another firmware file (old.qzv, SHA-256 def), not to this one (SHA-256 " +
           fwSha +
           "): a rollout of other firmware, or of a changed file, needs a journal of its own"},
      {{"upgrade", "--firmware", fw, "--journal", path("older.jsonl"), "127.96.2.1"},
       "journal " + path("older.jsonl") +
           " does not say which firmware its miners got (an older norvyn-cli wrote it): start a "
           "new journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Finished r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("norvyn-cli: " + c.message + "\nusage: ")) << r.err;
  }
  EXPECT_TRUE(miners.requests().empty()) << miners.requests().size() << " requests reached a miner";
  EXPECT_FALSE(fs::exists(path("none.qzv"))) << "a missing firmware file stays missing";
}

// A file the command names that cannot be written is no wrong command line
// (status 2, the usage after it): the system's reason, status 1, and no
// miner asked anything.
TEST_F(ProgramTest, AFileThatCannotBeWrittenGivesTheSystemsReasonAndStatus1) {
  fake_miner::FakeMiners miners(smallFarm("127.96.50."));
  fixtures::writeFile(path("fw.qzv"), "\xAB" + std::string(4095, 'f'));
  const std::string fw = path("fw.qzv");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"scan", "--csv", "--output", path("missing/rows.csv"), "127.96.50.1-5"},
       "--output " + path("missing/rows.csv") + ": No such file or directory"},
      {{"scan", "--output=" + path("fw.qzv/rows.json"), "--json", "127.96.50.1-5"},
       "--output " + path("fw.qzv/rows.json") + ": Not a directory"},
      {{"scan", "--log", path("missing/scan.log"), "127.96.50.1-5"},
       "--log " + path("missing/scan.log") + ": No such file or directory"},
      {{"upgrade", "--firmware", fw, "--log", path("missing/upgrade.log"), "127.96.50.2"},
       "--log " + path("missing/upgrade.log") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Finished r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "norvyn-cli: " + c.message + "\n");
  }
  EXPECT_TRUE(miners.requests().empty()) << miners.requests().size() << " requests reached a miner";
  EXPECT_FALSE(fs::exists(path("missing")));
}

// A CSV file opens in Excel with its Chinese intact: it starts with UTF-8's
// byte-order mark. Standard output, which scripts read, and a JSON file stay
// the bytes alone.
TEST_F(ProgramTest, ACsvFileStartsWithTheByteOrderMark) {
  auto farm = smallFarm("127.96.51.");
  farm[0].replies["/cgi-bin/get_miner_conf.cgi"] = Reply{
      .body = R"({"pools":[{"url":"stratum+tcp://pool.invalid:3333","user":"\u77ff\u573a.4"}]})"};
  fake_miner::FakeMiners miners(farm);
  const Finished piped = run({"scan", "--csv", "127.96.51.1-5"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_TRUE(piped.out.starts_with("ip,miner_type,")) << piped.out;
  ASSERT_NE(piped.out.find("\xe7\x9f\xbf\xe5\x9c\xba.4"), std::string::npos) << piped.out;

  const Finished csv = run({"scan", "--csv", "--output", path("rows.csv"), "127.96.51.1-5"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "");
  EXPECT_EQ(fileContents(path("rows.csv")), "\xEF\xBB\xBF" + piped.out);

  const Finished json = run({"scan", "--json", "--output", path("rows.json"), "127.96.51.1-5"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(fileContents(path("rows.json")).starts_with("[{\"ip\":\"127.96.51.2\"")) << "no mark";
}

// The rows of a scan feed an upgrade; one line per miner, the counts, and a
// status that says whether every miner succeeded.
TEST_F(ProgramTest, UpgradeFromScanRowsWithResultLinesAndStatus) {
  auto farm = smallFarm("127.96.3.");
  farm[1].replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U003"})"};
  fake_miner::FakeMiners miners(farm);
  fixtures::writeFile(path("fw.qzv"), "\xAB" + std::string(4095, 'f'));

  const Finished scan = run({"scan", "--json", "--output", path("rows.json"), "127.96.3.1-9"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out, "");
  const std::string rows = fileContents(path("rows.json"));
  ASSERT_TRUE(rows.starts_with("[{\"ip\":\"127.96.3.2\"")) << rows;
  // The same rows as Windows shells save them: Notepad's UTF-8 with a
  // byte-order mark, and PowerShell 5.1's ">" (UTF-16 LE with one).
  std::string utf16 = "\xFF\xFE";
  for (char c : rows) {
    ASSERT_GT(c, 0) << "the fixture widens ASCII only";
    utf16 += c;
    utf16 += '\0';
  }
  fixtures::writeFile(path("rows-utf8.json"), "\xEF\xBB\xBF" + rows);
  fixtures::writeFile(path("rows-utf16.json"), utf16);

  const struct {
    const char* parallel;
    const char* rows;
  } cases[] = {{"1", "rows.json"}, {"3", "rows.json"}, {"2", "rows-utf8.json"},
               {"2", "rows-utf16.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rows) + " --parallel " + c.parallel);
    const Finished up = run({"upgrade", "--firmware", path("fw.qzv"), "--parallel", c.parallel,
                             "--from", path(c.rows)});
    EXPECT_EQ(up.status, 1) << up.err;
    auto out = lines(up.out);
    ASSERT_EQ(out.size(), 4u) << up.out;
    EXPECT_EQ(out.back(), "miners 3: 2 succeeded, 1 failed");
    std::sort(out.begin(), out.end() - 1);
    EXPECT_EQ(out[0],
              "127.96.3.2\tFake S1\tfailed\trespond format error\t02:00:00:00:00:02\tFAKE2");
    EXPECT_EQ(out[1], "127.96.3.4\tFake S1\tsuccess\twhole file sent\t02:00:00:00:00:04\tFAKE4");
    EXPECT_EQ(out[2], "127.96.3.5\tFake S1\tsuccess\twhole file sent\t02:00:00:00:00:05\tFAKE5");
  }

  const Finished good = run({"upgrade", "--firmware", path("fw.qzv"), "127.96.3.4-5"});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_EQ(lines(good.out).back(), "miners 2: 2 succeeded, 0 failed");

  // For scripts: one JSON object per miner, nothing else on standard output.
  const Finished json =
      run({"upgrade", "--json", "--firmware", path("fw.qzv"), "127.96.3.2", "127.96.3.4"});
  EXPECT_EQ(json.status, 1) << json.err;
  const auto objects = lines(json.out);
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_EQ(
      objects[0],
      R"({"ip":"127.96.3.2","mac":"02:00:00:00:00:02","sn":"FAKE2","model":"Fake S1",)"
      R"("image":"whole-file","sha256":"403e81794ab253b5297125db4e9133ed5118ebdbb34a61f4b6c5900fb8960572",)"
      R"("outcome":"failed","reason":"respond format error","at":null})");
  EXPECT_EQ(nlohmann::json::parse(objects[1])["outcome"], "success");
  EXPECT_EQ(lines(json.err).back(), "miners 2: 1 succeeded, 1 failed");
}

// `norvyn-cli upgrade ... | tee log`, and a Ctrl-C that ended tee too: the
// results have nowhere to go, and the uploads go on all the same.
TEST_F(ProgramTest, AClosedStandardOutputCostsOneLineNotTheRun) {
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 3; ++i)
    farm.push_back(fake_miner::defaultMiner("127.96.41." + std::to_string(i)));
  fake_miner::FakeMiners miners(farm);
  fixtures::writeFile(path("fw.qzv"), "\xAB" + std::string(4095, 'f'));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::string err = path("closed.err");
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    const std::string fw = path("fw.qzv"), log = path("closed.log");
    execl(NORVYN_CLI_PATH, NORVYN_CLI_PATH, "upgrade", "--firmware", fw.c_str(), "--log",
          log.c_str(), "127.96.41.1-3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  int status = 0;
  ASSERT_TRUE(
      testing_support::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "")
      << fileContents(err);
  EXPECT_EQ(fileContents(err),
            "norvyn-cli: standard output can no longer be written; the run goes on\n");
  std::size_t uploads = 0;
  for (const auto& r : miners.requests())
    uploads += r.authorized && r.target == "/cgi-bin/upgrade.cgi";
  EXPECT_EQ(uploads, 3u);
  const std::string log = fileContents(path("closed.log"));
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(log.find("127.96.41." + std::to_string(i) + "\tFake S1\tsuccess"), std::string::npos)
        << log;
}

TEST_F(ProgramTest, LogKeepsEveryLineDatedAndGrowsRunByRun) {
  auto farm = smallFarm("127.96.40.");
  farm[0].replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U003"})"};
  fake_miner::FakeMiners miners(farm);
  fixtures::writeFile(path("fw.qzv"), "\xAB" + std::string(4095, 'f'));

  const Finished first = run({"upgrade", "--firmware", path("fw.qzv"), "--log", path("run.log"),
                              "127.96.40.4", "127.96.40.2"});
  EXPECT_EQ(first.status, 1) << first.err;
  const Finished second = run({"scan", "--csv", "--log=" + path("run.log"), "127.96.40.2"});
  EXPECT_EQ(second.status, 0) << second.err;

  // Each line written to standard output, in order, behind its date.
  std::vector<std::string> written = lines(first.out);
  for (std::string line : lines(second.out)) {
    if (line.ends_with('\r')) line.pop_back();
    written.push_back(line);
  }
  ASSERT_EQ(written.size(), 5u) << first.out << second.out;
  EXPECT_EQ(written[0],
            "127.96.40.4\tFake S1\tfailed\trespond format error\t02:00:00:00:00:04\tFAKE4");
  // The scan's summary of statuses goes to standard error, and so to the
  // log too, between the runs' rows.
  std::vector<std::string> logged;
  std::size_t summaries = 0;
  for (const auto& line : lines(fileContents(path("run.log")))) {
    if (line.size() > 20 && line.substr(20).starts_with("addresses 1: 1 miner,")) {
      ++summaries;
      EXPECT_NE(second.err.find(line.substr(20)), std::string::npos) << line;
    } else {
      logged.push_back(line);
    }
  }
  EXPECT_EQ(summaries, 1u) << fileContents(path("run.log"));
  ASSERT_EQ(logged.size(), written.size()) << fileContents(path("run.log"));
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_GT(logged[i].size(), 20u) << logged[i];
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(logged[i][0]))) << logged[i];
    EXPECT_EQ(logged[i].substr(20), written[i]);
  }
}

TEST_F(ProgramTest, VersionAndBuildStamp) {
  const Finished version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("norvyn-cli " NORVYN_VERSION " (build ", 0), 0u) << version.out;
  EXPECT_TRUE(version.out.ends_with(")\n")) << version.out;
  EXPECT_NE(version.out.find(NORVYN_BUILD_STAMP), std::string::npos);
  EXPECT_EQ(version.err, "");
}

// The column of each result line that holds the outcome, by address.
std::map<std::string, std::string> outcomes(const std::string& out) {
  std::map<std::string, std::string> byIp;
  for (const std::string& line : lines(out)) {
    const auto tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
    const auto tab3 = line.find('\t', tab2 + 1);
    if (tab3 != std::string::npos) byIp[line.substr(0, tab)] = line.substr(tab2 + 1, tab3 - tab2 - 1);
  }
  return byIp;
}

// With --verify only miners back with a new build count as done; a miner
// being waited for keeps its worker, so with two workers the third miner
// starts only once one of the first two has come back.
TEST_F(ProgramTest, VerifiedUpgradeStatusAndWorkersThatWait) {
  const std::string newBuild = "Sat Dec 12 10:00:00 UTC 2026";
  const fake_miner::Reboot upgrades{.silentConnections = 2, .newBuild = newBuild};
  const fake_miner::Reboot sameBuild{.silentConnections = 2};
  const fake_miner::Reboot gone{.forever = true};
  std::vector<fake_miner::MinerConfig> farm;
  for (const auto& reboot : {upgrades, sameBuild, gone, gone, upgrades, upgrades}) {
    farm.push_back(fake_miner::defaultMiner("127.96.4." + std::to_string(farm.size() + 1)));
    farm.back().reboot = reboot;
  }
  fake_miner::FakeMiners miners(farm);
  fixtures::writeFile(path("fw.qzv"), "\xAB" + std::string(4095, 'f'));
  // Six seconds to come back.
  const std::vector<std::string> upgrade = {"upgrade", "--firmware", path("fw.qzv"),
                                            "--verify=0.1"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = upgrade;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  struct Case {
    std::string target, outcome;
    int status;
  };
  for (const Case& c : {Case{"127.96.4.1", "upgraded", 0}, Case{"127.96.4.2", "unchanged", 1},
                        Case{"127.96.4.3", "not-back", 1}}) {
    SCOPED_TRACE(c.target);
    const Finished up = run(with({c.target}));
    EXPECT_EQ(up.status, c.status) << up.out << up.err;
    EXPECT_EQ(outcomes(up.out)[c.target], c.outcome) << up.out;
  }

  miners.clearRequests();
  const Finished up = run(with({"--parallel", "2", "127.96.4.4-6"}));
  EXPECT_EQ(up.status, 1) << up.out << up.err;
  EXPECT_EQ(outcomes(up.out), (std::map<std::string, std::string>{{"127.96.4.4", "not-back"},
                                                                  {"127.96.4.5", "upgraded"},
                                                                  {"127.96.4.6", "upgraded"}}))
      << up.out;
  // In the order the miners received them: .5's answer after its restart
  // (the first system information it answers after its upload) comes
  // before anything reaches .6.
  const auto seen = miners.requests();
  std::size_t uploaded = seen.size(), back = seen.size(), sixth = seen.size();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& r = seen[i];
    if (r.miner == "127.96.4.5" && r.authorized && r.target == "/cgi-bin/upgrade.cgi")
      uploaded = std::min(uploaded, i);
    if (r.miner == "127.96.4.5" && i > uploaded && r.target == "/cgi-bin/get_system_info.cgi")
      back = std::min(back, i);
    if (r.miner == "127.96.4.6") sixth = std::min(sixth, i);
  }
  ASSERT_LT(back, seen.size());
  EXPECT_LT(back, sixth) << "the third miner waited for a worker";
}

}  // namespace

