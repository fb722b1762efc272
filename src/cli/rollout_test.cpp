// A farm's rollout through the program itself: the plan, the pilot, the
// limit of failures, the journal across an interrupted run and its resumption,
// and a miner found again at another address. Addresses: 127.98.0.0/16, a
// block of its own per test.

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cli_program.hpp"
#include "container_writer.hpp"
#include "fake_miner.hpp"
#include "file_contents.hpp"
#include "platform/crypto.hpp"
#include "process_state.hpp"

namespace {

using namespace std::chrono_literals;
using fake_miner::Reboot;
using fake_miner::Reply;
using testing_support::eventually;
using testing_support::fileContents;
namespace fs = std::filesystem;

const std::string kNewBuild = "Sat Dec 12 10:00:00 UTC 2026";

using testing_support::CliProgram;
using testing_support::Finished;
using testing_support::lines;

class RolloutTest : public ::testing::Test {
 protected:
  RolloutTest() { fixtures::writeFile(path("fw.qzv"), "\xAB" + std::string(4095, 'f')); }

  std::string path(const std::string& name) const { return program_.path(name); }

  // Starts norvyn-cli with `args`.
  pid_t start(const std::vector<std::string>& args) { return program_.start(args); }

  // Waits for it; ends it if it runs past 60 s.
  Finished finish(pid_t pid) { return program_.finish(pid, 60s); }

  Finished run(const std::vector<std::string>& args) { return finish(start(args)); }

 private:
  CliProgram program_{"norvyn-cli-rollout-"};
};

// The outcome word of each result line, by address.
std::map<std::string, std::string> outcomes(const std::string& out) {
  std::map<std::string, std::string> byIp;
  for (const std::string& line : lines(out)) {
    std::istringstream fields(line);
    std::string ip, model, outcome;
    if (std::getline(fields, ip, '\t') && std::getline(fields, model, '\t') &&
        std::getline(fields, outcome, '\t'))
      byIp[ip] = outcome;
  }
  return byIp;
}

// How many uploads each miner accepted (authorized upload requests).
std::map<std::string, int> uploadsByMiner(const fake_miner::FakeMiners& miners) {
  std::map<std::string, int> count;
  for (const auto& r : miners.requests()) {
    if (r.authorized && r.target == "/cgi-bin/upgrade.cgi") ++count[r.miner];
  }
  return count;
}

std::string sha256(std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  return platform::sha256Hex(pieces).value();
}

// A miner that restarts after its upgrade and comes back with a new build.
fake_miner::MinerConfig rebooting(const std::string& ip) {
  auto m = fake_miner::defaultMiner(ip);
  m.reboot = Reboot{.silence = 300ms, .newBuild = kNewBuild};
  return m;
}

// The system information of `m` with another MAC, serial or build; an
// empty `to` leaves that one as it is.
void tells(fake_miner::MinerConfig& m, const std::string& mac, const std::string& serial,
           const std::string& build = "") {
  std::string& info = m.replies["/cgi-bin/get_system_info.cgi"].body;
  const auto swap = [&](const std::string& key, const std::string& to) {
    if (to.empty()) return;
    const std::size_t at = info.find("\"" + key + "\":\"") + key.size() + 4;
    info.replace(at, info.find('"', at) - at, to);
  };
  swap("macaddr", mac);
  swap("serinum", serial);
  swap("system_filesystem_version", build);
}

TEST_F(RolloutTest, PlanOfAMixedFarmSendsNothing) {
  // A container with images for two models; a miner of a third model would
  // be sent all of it.
  fixtures::writeContainer(path("multi.qzv"),
                           {.items = {{.board = "CB1", .miner = "Fake S1", .image = "one"},
                                      {.board = "CB2", .miner = "Fake S2", .image = "two!"}}});
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 3; ++i) farm.push_back(fake_miner::defaultMiner("127.98.1." + std::to_string(i)));
  farm[1].replies["/cgi-bin/miner_type.cgi"] = Reply{.body = R"({"miner_type":"Fake S2","subtype":"CB2"})"};
  farm[2].replies["/cgi-bin/miner_type.cgi"] = Reply{.body = R"({"miner_type":"Other S7","subtype":"CB7"})"};
  fake_miner::FakeMiners miners(farm);  // 127.98.1.4: nobody answers

  // A model the container has no image for gets nothing, unless the whole
  // container is asked for.
  const std::string container = fileContents(path("multi.qzv"));
  struct Expected {
    std::string model, gets;
    nlohmann::json size, sha;
    std::string reason;  // its start
  };
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "--whole-file" : "without --whole-file");
    std::vector<std::string> args = {"upgrade",    "--plan",          "--json",
                                     "--firmware", path("multi.qzv"), "127.98.1.1-4"};
    if (whole) args.push_back("--whole-file");
    const Finished json = run(args);
    EXPECT_EQ(json.status, 1) << json.err;
    const auto plan = nlohmann::json::parse(json.out);
    ASSERT_EQ(plan.size(), 4u) << json.out;
    const Expected expected[] = {
        {"Fake S1", "image", 3, sha256("one"), "image for Fake S1 / CB1"},
        {"Fake S2", "image", 4, sha256("two!"), "image for Fake S2 / CB2"},
        whole ? Expected{"Other S7", "whole-file", container.size(), sha256(container),
                         "no matching image in the container: the whole container would be sent"}
              : Expected{"Other S7", "skipped", nullptr, nullptr,
                         "no image for Other S7 / CB7 in the container: nothing would be sent "
                         "(--whole-file sends the whole container)"},
        {"", "skipped", nullptr, nullptr,
         "no answer to the model query: GET \"http://127.98.1.4:80/cgi-bin/miner_type.cgi\": "},
    };
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(plan[i].dump());
      EXPECT_EQ(plan[i]["ip"], "127.98.1." + std::to_string(i + 1));
      EXPECT_EQ(plan[i]["model"], expected[i].model);
      EXPECT_EQ(plan[i]["gets"], expected[i].gets);
      EXPECT_EQ(plan[i]["size"], expected[i].size);
      EXPECT_EQ(plan[i]["sha256"], expected[i].sha);
      EXPECT_TRUE(plan[i]["reason"].get<std::string>().starts_with(expected[i].reason));
    }
  }

  // A plain file fits every model; the table names each miner's bytes.
  const Finished table = run({"upgrade", "--plan", "--firmware", path("fw.qzv"), "127.98.1.1-3"});
  EXPECT_EQ(table.status, 0) << table.out << table.err;
  const auto rows = lines(table.out);
  ASSERT_EQ(rows.size(), 4u) << table.out;
  EXPECT_TRUE(rows[0].starts_with("IP          MODEL     BOARD  GETS        SIZE  SHA256")) << rows[0];
  const std::string whole = sha256("\xAB" + std::string(4095, 'f'));
  EXPECT_TRUE(rows[3].starts_with("127.98.1.3  Other S7  CB7    whole-file  4096  " + whole))
      << rows[3];

  for (const auto& r : miners.requests())
    EXPECT_EQ(r.target, "/cgi-bin/miner_type.cgi") << "a plan asks the model and nothing else";
}

// The file replaced while the run goes on: miners whose image was read
// before still get it, the others get nothing, and the log says why.
TEST_F(RolloutTest, FirmwareReplacedMidRunIsNeverSent) {
  const fixtures::ContainerLayout first = {
      .items = {{.board = "CB1", .miner = "Fake S1", .image = "one"},
                {.board = "CB2", .miner = "Fake S2", .image = "two"}}};
  fixtures::writeContainer(path("multi.qzv"), first);
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 3; ++i)
    farm.push_back(fake_miner::defaultMiner("127.98.9." + std::to_string(i)));
  farm[0].replies["/cgi-bin/upgrade.cgi"].delay = 500ms;
  farm[2].replies["/cgi-bin/miner_type.cgi"] =
      Reply{.body = R"({"miner_type":"Fake S2","subtype":"CB2"})"};
  fake_miner::FakeMiners miners(farm);
  const pid_t pid =
      start({"upgrade", "--firmware", path("multi.qzv"), "--log", path("run.log"), "127.98.9.1-3"});
  ASSERT_TRUE(eventually([&] { return !uploadsByMiner(miners).empty(); }, 30s));
  fixtures::writeContainer(path("multi.qzv"),
                           {.items = {{.board = "CB1", .miner = "Fake S1", .image = "ONE"},
                                      {.board = "CB2", .miner = "Fake S2", .image = "TWO"}}});
  const Finished r = finish(pid);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_TRUE(out[0].starts_with("127.98.9.1\tFake S1\tsuccess\timage for Fake S1 / CB1 sent"))
      << out[0];
  EXPECT_TRUE(out[1].starts_with("127.98.9.2\tFake S1\tsuccess\timage for Fake S1 / CB1 sent"))
      << out[1];
  EXPECT_TRUE(
      out[2].starts_with("127.98.9.3\tFake S2\tfailed\tthe firmware file changed after the "
                         "batch began (its SHA-256 was " +
                         sha256(fixtures::buildContainer(first)) + ")"))
      << out[2];
  for (const auto& request : miners.requests()) {
    if (request.authorized && request.target == "/cgi-bin/upgrade.cgi") {
      EXPECT_EQ(request.formContent(), "one") << request.miner;
    }
  }
  const std::string said = "norvyn-cli: firmware file " + path("multi.qzv") +
                           " changed on disk during the run: every upload sent the file as it was "
                           "at the start (SHA-256 " +
                           sha256(fixtures::buildContainer(first)) + ")";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_NE(fileContents(path("run.log")).find(said), std::string::npos) << "and the log";
}

// A pilot that passes lets the rest go; one that does not stops them, and
// the limit of failures stops a run the same way.
TEST_F(RolloutTest, PilotAndFailureLimitStopTheRest) {
  struct Case {
    std::string name;
    std::string block;
    std::vector<std::string> options;
    std::set<int> bad;  // miners whose upload is refused (or who never come back, with a pilot)
    int status;
    std::vector<std::string> outcome;  // per miner 1..6
    std::set<int> secondModel = {};    // miners of the container's second model
  };
  const std::vector<Case> cases = {
      {"pilot passes",
       "127.98.2.",
       {"--pilot", "2", "--verify=0.1"},
       {},
       0,
       {"upgraded", "upgraded", "upgraded", "upgraded", "upgraded", "upgraded"}},
      {"pilot fails",
       "127.98.3.",
       {"--pilot", "2", "--verify=0.05"},
       {2},
       1,
       {"upgraded", "not-back", "not-started", "not-started", "not-started", "not-started"}},
      {"two failures",
       "127.98.4.",
       {"--max-failures", "2"},
       {2, 3},
       1,
       {"success", "failed", "failed", "not-started", "not-started", "not-started"}},
      // The last miner's model takes the container's other image: it is a
      // pilot too, and its image bricks it.
      {"pilot of every image",
       "127.98.10.",
       {"--pilot", "1", "--verify=0.05"},
       {6},
       1,
       {"upgraded", "not-started", "not-started", "not-started", "not-started", "not-back"},
       {6}},
  };
  fixtures::writeContainer(path("multi.qzv"),
                           {.items = {{.board = "CB1", .miner = "Fake S1", .image = "one"},
                                      {.board = "CB2", .miner = "Fake S2", .image = "two"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fake_miner::MinerConfig> farm;
    for (int i = 1; i <= 6; ++i) {
      farm.push_back(rebooting(c.block + std::to_string(i)));
      if (!c.bad.contains(i)) continue;
      if (c.options[0] == "--pilot")
        farm.back().reboot = Reboot{.forever = true};
      else
        farm.back().replies["/cgi-bin/upgrade.cgi"] = Reply{.body = R"({"stats":"error","code":"U009"})"};
    }
    for (int i : c.secondModel)
      farm[i - 1].replies["/cgi-bin/miner_type.cgi"] =
          Reply{.body = R"({"miner_type":"Fake S2","subtype":"CB2"})"};
    fake_miner::FakeMiners miners(farm);
    std::vector<std::string> args{"upgrade", "--firmware",
                                  path(c.secondModel.empty() ? "fw.qzv" : "multi.qzv")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.block + "1-6");
    const Finished r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto got = outcomes(r.out);
    const auto uploads = uploadsByMiner(miners);
    for (int i = 1; i <= 6; ++i) {
      const std::string ip = c.block + std::to_string(i);
      EXPECT_EQ(got.count(ip) ? got.at(ip) : "", c.outcome[i - 1]) << ip;
      EXPECT_EQ(uploads.count(ip) ? uploads.at(ip) : 0, c.outcome[i - 1] == "not-started" ? 0 : 1)
          << ip;
    }
    if (c.status != 0) {
      EXPECT_NE(r.err.find("norvyn-cli: stopped: "), std::string::npos) << r.err;
    }
  }
}

// SIGTERM half-way: uploads under way finish, nobody else starts, exit 1;
// the same command with the same journal then takes up exactly the others.
TEST_F(RolloutTest, InterruptedRunResumedFromItsJournal) {
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 8; ++i) {
    farm.push_back(fake_miner::defaultMiner("127.98.5." + std::to_string(i)));
    farm.back().replies["/cgi-bin/upgrade.cgi"].delay = 400ms;
  }
  fake_miner::FakeMiners miners(farm);
  const std::vector<std::string> args{"upgrade", "--firmware", path("fw.qzv"), "--parallel", "2",
                                      "--journal", path("run.jsonl"), "127.98.5.1-8"};
  const pid_t first = start(args);
  ASSERT_TRUE(eventually([&] { return uploadsByMiner(miners).size() >= 2; }, 30s));
  kill(first, SIGTERM);
  const Finished stopped = finish(first);
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("norvyn-cli: interrupted: "), std::string::npos) << stopped.err;
  const auto firstOutcomes = outcomes(stopped.out);
  std::size_t notStarted = 0;
  for (const auto& [ip, word] : firstOutcomes) notStarted += word == "not-started";
  EXPECT_GT(notStarted, 0u) << stopped.out;
  EXPECT_LT(notStarted, 8u) << stopped.out;
  EXPECT_EQ(uploadsByMiner(miners).size() + notStarted, 8u) << "under way ones finished";

  const Finished resumed = run(args);
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  const auto again = outcomes(resumed.out);
  for (int i = 1; i <= 8; ++i) {
    const std::string ip = "127.98.5." + std::to_string(i);
    EXPECT_EQ(uploadsByMiner(miners)[ip], 1) << ip << ": flashed once, not twice, not never";
    EXPECT_EQ(again.at(ip), firstOutcomes.at(ip) == "success" ? "already-upgraded" : "success")
        << ip;
  }
  // Every line of the journal is an event with the miner's identity.
  for (const std::string& line : lines(fileContents(path("run.jsonl")))) {
    const auto entry = nlohmann::json::parse(line);
    if (entry["event"] == "run") continue;
    EXPECT_EQ(entry["mac"].get<std::string>().substr(0, 15), "02:00:00:00:00:") << line;
    EXPECT_TRUE(entry["sn"].get<std::string>().starts_with("FAKE")) << line;
  }
}

// A second interrupt ends the run at once; the journal names the uploads it
// cut, and a resumed run takes them up again.
TEST_F(RolloutTest, SecondInterruptCutsAndTheJournalSaysSo) {
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 3; ++i) {
    farm.push_back(fake_miner::defaultMiner("127.98.6." + std::to_string(i)));
    farm.back().replies["/cgi-bin/upgrade.cgi"].behaviour = fake_miner::Behaviour::hangAfterHeaders;
  }
  fake_miner::FakeMiners miners(farm);
  const std::vector<std::string> args{"upgrade", "--firmware", path("fw.qzv"), "--parallel", "2",
                                      "--journal", path("run.jsonl"), "127.98.6.1-3"};
  const pid_t pid = start(args);
  ASSERT_TRUE(eventually([&] { return uploadsByMiner(miners).size() == 2; }, 30s));
  // Meanwhile a second run on the same journal is refused, and told who
  // holds it.
  {
    testing_support::CliProgram second("norvyn-cli-rollout-second-");
    const Finished refused = second.finish(second.start(args), 30s);
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_TRUE(refused.err.starts_with("norvyn-cli: journal " + path("run.jsonl") +
                                        " is in use by another run (process " +
                                        std::to_string(pid) + ", begun "))
        << refused.err;
    EXPECT_EQ(uploadsByMiner(miners).size(), 2u);
  }
  kill(pid, SIGINT);
  ASSERT_TRUE(eventually([&] { return fileContents(path("stderr")).find("interrupted") != std::string::npos; }, 30s));
  kill(pid, SIGINT);
  const Finished cut = finish(pid);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("ended at once; 2 uploads cut"), std::string::npos) << cut.err;
  // The miners in flight get their result line too.
  EXPECT_EQ(outcomes(cut.out),
            (std::map<std::string, std::string>{{"127.98.6.1", "cut"}, {"127.98.6.2", "cut"}}))
      << cut.out;
  std::set<std::string> cutIps;
  for (const std::string& line : lines(fileContents(path("run.jsonl")))) {
    const auto entry = nlohmann::json::parse(line);
    if (entry["event"] == "cut") cutIps.insert(entry["ip"].get<std::string>());
  }
  EXPECT_EQ(cutIps, (std::set<std::string>{"127.98.6.1", "127.98.6.2"}));

  for (int i = 1; i <= 3; ++i) miners.setReply("127.98.6." + std::to_string(i), "/cgi-bin/upgrade.cgi", Reply{.body = R"({"stats":"success","code":"U000"})"});
  miners.clearRequests();
  const Finished resumed = run(args);
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(uploadsByMiner(miners).size(), 3u) << "the cut ones and the one never started";
}

// A journal whose last line was torn by a crash is read, not refused.
TEST_F(RolloutTest, TornLastJournalLineIsIgnored) {
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.98.7.1"), fake_miner::defaultMiner("127.98.7.2")});
  fixtures::writeFile(
      path("run.jsonl"),
      R"({"event":"run","sha256":")" + sha256("\xAB" + std::string(4095, 'f')) +
          "\"}\n"
          R"({"event":"outcome","ip":"127.98.7.1","mac":"02:00:00:00:00:01","sn":"FAKE1",)"
          R"("outcome":"success","reason":"whole file sent"})"
          "\n"
          R"({"event":"started","ip":"127.98.7.2","mac":"02:0)");
  const Finished r = run({"upgrade", "--firmware", path("fw.qzv"), "--journal", path("run.jsonl"),
                          "127.98.7.1-2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(outcomes(r.out), (std::map<std::string, std::string>{
                                 {"127.98.7.1", "already-upgraded"}, {"127.98.7.2", "success"}}));
  EXPECT_EQ(uploadsByMiner(miners), (std::map<std::string, int>{{"127.98.7.2", 1}}));
}

// A miner that comes back at another address is found there by its MAC and
// serial.
TEST_F(RolloutTest, MinerBackAtAnotherAddressFoundByRescan) {
  auto gone = fake_miner::defaultMiner("127.98.8.1");
  gone.reboot = Reboot{.forever = true};
  auto lost = fake_miner::defaultMiner("127.98.8.2");  // back nowhere
  lost.reboot = Reboot{.forever = true};
  // The same miner after its restart, at the address it was given then.
  auto back = fake_miner::defaultMiner("127.98.8.50");
  std::string& info = back.replies["/cgi-bin/get_system_info.cgi"].body;
  for (auto [from, to] : {std::pair<std::string, std::string>{"02:00:00:00:00:50", "02:00:00:00:00:01"},
                          {"FAKE50", "FAKE1"},
                          {"Fri Nov 17 17:37:49 CST 2023", kNewBuild}}) {
    ASSERT_NE(info.find(from), std::string::npos) << info;
    info.replace(info.find(from), from.size(), to);
  }
  auto stranger = fake_miner::defaultMiner("127.98.8.51");  // another miner, also with a new build
  stranger.replies["/cgi-bin/get_system_info.cgi"] = back.replies["/cgi-bin/get_system_info.cgi"];
  std::string& other = stranger.replies["/cgi-bin/get_system_info.cgi"].body;
  other.replace(other.find("FAKE1"), 5, "FAKE9");
  // Ahead of it in the range, a miner with its MAC and another serial, and
  // one with its serial and another MAC: neither is it.
  auto sameMac = fake_miner::defaultMiner("127.98.8.45");
  tells(sameMac, "02:00:00:00:00:01", "FAKE45", kNewBuild);
  auto sameSerial = fake_miner::defaultMiner("127.98.8.46");
  tells(sameSerial, "02:00:00:00:00:46", "FAKE1", kNewBuild);
  fake_miner::FakeMiners miners({gone, lost, back, stranger, sameMac, sameSerial});

  const Finished r = run({"upgrade", "--firmware", path("fw.qzv"), "--verify=0.05", "--parallel",
                          "2", "--rescan", "127.98.8.40-60", "127.98.8.1-2"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  std::sort(out.begin(), out.end() - 1);
  EXPECT_EQ(out[0],
            "127.98.8.1\tFake S1\tupgraded\twhole file sent; back at 127.98.8.50; build "
            "202311171737 -> 202612121000\t02:00:00:00:00:01\tFAKE1");
  EXPECT_TRUE(out[1].starts_with("127.98.8.2\tFake S1\tnot-back\t")) << out[1];
  EXPECT_EQ(out[2], "miners 2: 1 upgraded, 0 unchanged, 1 not back, 0 failed");
}

// Killed while the pilots are awaited (a second Ctrl-C, a reboot), then the
// same command again: the pilots' uploads are not sent again, their return
// is checked, and a farm whose pilots came back unchanged is not flashed.
TEST_F(RolloutTest, PilotsKilledWhileAwaitedAreVerifiedOnResume) {
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 4; ++i) {
    farm.push_back(fake_miner::defaultMiner("127.98.11." + std::to_string(i)));
    farm.back().reboot = Reboot{.silence = 2s};  // back with the old build
  }
  fake_miner::FakeMiners miners(farm);
  const std::vector<std::string> args{"upgrade",   "--firmware",      path("fw.qzv"), "--pilot",
                                      "2",         "--verify=0.1",    "--parallel",   "2",
                                      "--journal", path("run.jsonl"), "127.98.11.1-4"};
  const pid_t first = start(args);
  const auto accepted = [&] {
    const std::string journal = fileContents(path("run.jsonl"));
    std::size_t n = 0;
    for (std::size_t at = 0; (at = journal.find(R"("event":"uploaded")", at)) != std::string::npos;
         ++at)
      ++n;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return accepted() == 2; }, 30s));
  kill(first, SIGKILL);
  (void)finish(first);
  std::this_thread::sleep_for(2500ms);  // both back, with their old build

  const Finished resumed = run(args);
  EXPECT_EQ(resumed.status, 1) << resumed.out << resumed.err;
  const auto got = outcomes(resumed.out);
  for (int i = 1; i <= 2; ++i) {
    const std::string ip = "127.98.11." + std::to_string(i);
    EXPECT_EQ(got.at(ip), "unchanged") << resumed.out;
    EXPECT_EQ(uploadsByMiner(miners)[ip], 1) << ip << ": sent once, in the first run";
  }
  for (int i = 3; i <= 4; ++i) {
    const std::string ip = "127.98.11." + std::to_string(i);
    EXPECT_EQ(got.at(ip), "not-started") << resumed.out;
    EXPECT_EQ(uploadsByMiner(miners)[ip], 0) << ip;
  }
  EXPECT_NE(resumed.err.find("norvyn-cli: stopped: pilot not passed: 2 of 2 miners"),
            std::string::npos)
      << resumed.err;
}

// Pilots not seen back within the limit (one accepted its upload, one's
// answer was lost after the whole upload went out), then the same command
// again once they are back with the new build: their return is checked,
// they are not flashed again, and the rest follow.
TEST_F(RolloutTest, PilotsNotBackInTimeAreCheckedNotFlashedOnResume) {
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 3; ++i) farm.push_back(rebooting("127.98.14." + std::to_string(i)));
  for (int i = 0; i < 2; ++i) farm[i].reboot = Reboot{.silence = 4s, .newBuild = kNewBuild};
  farm[1].replies["/cgi-bin/upgrade.cgi"].behaviour = fake_miner::Behaviour::closeAtOnce;
  fake_miner::FakeMiners miners(farm);
  const std::vector<std::string> args{"upgrade",   "--firmware",      path("fw.qzv"), "--pilot",
                                      "2",         "--verify=0.02",   "--parallel",   "2",
                                      "--journal", path("run.jsonl"), "127.98.14.1-3"};
  const Finished first = run(args);
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_EQ(outcomes(first.out), (std::map<std::string, std::string>{
                                     {"127.98.14.1", "not-back"},
                                     {"127.98.14.2", "failed"},
                                     {"127.98.14.3", "not-started"}}))
      << first.out;
  std::this_thread::sleep_for(4s);  // both back, with the new build

  const Finished resumed = run(args);
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(outcomes(resumed.out), (std::map<std::string, std::string>{
                                       {"127.98.14.1", "already-upgraded"},
                                       {"127.98.14.2", "already-upgraded"},
                                       {"127.98.14.3", "upgraded"}}))
      << resumed.out;
  EXPECT_EQ(uploadsByMiner(miners), (std::map<std::string, int>{{"127.98.14.1", 1},
                                                                 {"127.98.14.2", 1},
                                                                 {"127.98.14.3", 1}}))
      << "each pilot sent once, in the first run";
}

// A resumed run judges each miner by what it is and runs now, against the
// journal of the run it takes up.
TEST_F(RolloutTest, ResumeJudgesEachMinerByWhatItTellsNow) {
  const std::string old = "Fri Nov 17 17:37:49 CST 2023";
  const auto entry = [](const std::string& event, const std::string& ip, const std::string& mac,
                        const std::string& serial, const std::string& more = "") {
    return R"({"event":")" + event + R"(","ip":")" + ip + R"(","mac":")" + mac + R"(","sn":")" +
           serial + "\"" + more + "}\n";
  };
  struct Case {
    std::string name;
    std::string journal;             // its miner lines
    std::string mac, serial, build;  // what the miner tells now ("-": no answer)
    std::string outcome;
    int uploads;
    bool verify = false;  // resumed with --verify
  };
  const std::string b = "127.98.12.";
  const std::vector<Case> cases = {
      {"cut, and running another build since",
       entry("started", b + "1", "02:00:00:00:00:01", "FAKE1", R"(,"build":")" + old + "\"") +
           entry("cut", b + "1", "02:00:00:00:00:01", "FAKE1"),
       "", "", kNewBuild, "already-upgraded", 0},
      {"cut, still on its build",
       entry("started", b + "2", "02:00:00:00:00:02", "FAKE2", R"(,"build":")" + old + "\"") +
           entry("cut", b + "2", "02:00:00:00:00:02", "FAKE2"),
       "", "", "", "success", 1},
      {"done here, and no answer to who it is",
       entry("outcome", b + "3", "02:00:00:00:00:03", "FAKE3", R"(,"outcome":"success")"), "-", "",
       "", "unknown", 0},
      {"done here, but another miner now",
       entry("outcome", b + "4", "02:00:00:00:00:04", "FAKE4", R"(,"outcome":"success")"),
       "02:00:00:00:00:05", "FAKE5", "", "success", 1},
      {"failed here, and now the done one is here",
       entry("outcome", b + "5", "02:00:00:00:00:05", "FAKE5", R"(,"outcome":"failed")"),
       "02:00:00:00:00:04", "FAKE4", "", "already-upgraded", 0},
      {"done, its MAC now told otherwise",
       entry("outcome", b + "6", "02:00:00:00:00:AB", "fake6", R"(,"outcome":"success")"),
       "02-00-00-00-00-ab", "FAKE6", "", "already-upgraded", 0},
      // With --verify, every such miner's return is checked before it counts.
      {"cut, and running another build since, verified",
       entry("started", b + "7", "02:00:00:00:00:07", "FAKE7", R"(,"build":")" + old + "\"") +
           entry("cut", b + "7", "02:00:00:00:00:07", "FAKE7"),
       "", "", kNewBuild, "already-upgraded", 0, true},
      {"accepted, not back in time, back now with another build",
       entry("started", b + "8", "02:00:00:00:00:08", "FAKE8", R"(,"build":")" + old + "\"") +
           entry("uploaded", b + "8", "02:00:00:00:00:08", "FAKE8") +
           entry("outcome", b + "8", "02:00:00:00:00:08", "FAKE8", R"(,"outcome":"not-back")"),
       "", "", kNewBuild, "already-upgraded", 0, true},
      {"sent, its answer lost, not back in time, back now with its old build",
       entry("started", b + "9", "02:00:00:00:00:09", "FAKE9", R"(,"build":")" + old + "\"") +
           entry("sent", b + "9", "02:00:00:00:00:09", "FAKE9") +
           entry("outcome", b + "9", "02:00:00:00:00:09", "FAKE9", R"(,"outcome":"failed")"),
       "", "", "", "unchanged", 0, true},
  };
  const std::string runLine =
      R"({"event":"run","sha256":")" + sha256("\xAB" + std::string(4095, 'f')) + "\"}\n";
  std::string journal[2] = {runLine, runLine};  // without and with --verify
  std::vector<std::string> targets[2];
  std::vector<fake_miner::MinerConfig> farm;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    journal[c.verify] += c.journal;
    targets[c.verify].push_back(b + std::to_string(i + 1));
    farm.push_back(fake_miner::defaultMiner(b + std::to_string(i + 1)));
    if (c.mac == "-")
      farm.back().replies["/cgi-bin/get_system_info.cgi"] = Reply{.body = "<html>busy</html>"};
    else
      tells(farm.back(), c.mac, c.serial, c.build);
  }
  fake_miner::FakeMiners miners(farm);
  std::map<std::string, std::string> got;
  for (const bool verify : {false, true}) {
    const std::string file = path(verify ? "verified.jsonl" : "run.jsonl");
    fixtures::writeFile(file, journal[verify]);
    std::vector<std::string> args{"upgrade", "--firmware", path("fw.qzv"), "--journal", file};
    if (verify) args.push_back("--verify=0.02");
    args.insert(args.end(), targets[verify].begin(), targets[verify].end());
    const Finished r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    got.merge(outcomes(r.out));
  }
  const auto uploads = uploadsByMiner(miners);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string ip = b + std::to_string(i + 1);
    EXPECT_EQ(got.count(ip) ? got.at(ip) : "", cases[i].outcome);
    EXPECT_EQ(uploads.count(ip) ? uploads.at(ip) : 0, cases[i].uploads);
  }
}

// A miner whose lease moved it during the run (flashed at .1, back at .3 and
// met there again): flashed once, and its second address says whose it is.
TEST_F(RolloutTest, AMinerMetTwiceInOneRunIsFlashedOnce) {
  std::vector<fake_miner::MinerConfig> farm;
  for (int i = 1; i <= 3; ++i)
    farm.push_back(fake_miner::defaultMiner("127.98.13." + std::to_string(i)));
  tells(farm[2], "02:00:00:00:00:01", "fake1 ");
  fake_miner::FakeMiners miners(farm);
  const Finished r = run({"upgrade", "--firmware", path("fw.qzv"), "127.98.13.1-3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[2],
            "127.98.13.3\t-\trepeated\tthe same miner as 127.98.13.1 (MAC 02:00:00:00:00:01, "
            "serial FAKE1), taken up there in this run\t02:00:00:00:00:01\tFAKE1");
  EXPECT_EQ(out[3], "miners 3: 2 succeeded, 0 failed, 1 repeated");
  EXPECT_EQ(uploadsByMiner(miners),
            (std::map<std::string, int>{{"127.98.13.1", 1}, {"127.98.13.2", 1}}));
}

}  // namespace
