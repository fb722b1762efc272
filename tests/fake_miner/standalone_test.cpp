// The standalone fake miner as browser tests and benchmarks use it: a block
// of miners from a config file, the "ready" line, the record folder, and a
// clean stop. Addresses: 127.10.4.0/24.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "miner/queries.hpp"
#include "miner/upgrade.hpp"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StandaloneFakeMiner, ServesABlockAndRecordsWhatItReceived) {
  std::random_device random;
  const fs::path dir =
      fs::temp_directory_path() / ("norvyn-fake-miner-" + std::to_string(random()));
  fs::create_directories(dir);
  std::ofstream(dir / "miners.json") << R"({"miners":[
      {"first":"127.10.4.1","last":"127.10.4.3","algorithm":"SHA-256",
       "replies":{"/cgi-bin/get_system_info.cgi":{"json":{"minertype":"S9","serinum":"SN{last}","ipaddress":"{ip}"}}}},
      {"address":"127.10.4.9","auth":"none","replies":{"/cgi-bin/pool_protect.cgi":{"status":404,"body":"<html>404</html>"}}}]})";
  const std::string image = "\xAB" + std::string(4095, 'i');
  std::ofstream(dir / "fw.qzv", std::ios::binary) << image;

  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    close(toChild[1]);
    close(fromChild[0]);
    const std::string config = (dir / "miners.json").string(), record = (dir / "rec").string();
    execl(FAKE_MINER_PATH, "fake_miner", "--config", config.c_str(), "--record-dir", record.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  char line[6] = {};
  ASSERT_EQ(read(fromChild[0], line, 6), 6);
  EXPECT_EQ(std::string(line, 6), "ready\n");

  for (int last = 1; last <= 3; ++last) {
    const std::string ip = "127.10.4." + std::to_string(last);
    auto info = miner::GetSystemInfo(ip);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->Sn, "SN" + std::to_string(last));
    EXPECT_EQ(info->IpAddress, ip);
  }
  EXPECT_FALSE(miner::GetProtectInfo("127.10.4.9"));
  ASSERT_TRUE(miner::Upgrade("127.10.4.2", (dir / "fw.qzv").string()));

  // Closing standard input stops the server.
  close(toChild[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fromChild[0]);

  std::vector<nlohmann::json> lines;
  std::ifstream jsonl(dir / "rec" / "127.10.4.2.jsonl");
  for (std::string text; std::getline(jsonl, text);) lines.push_back(nlohmann::json::parse(text));
  ASSERT_EQ(lines.size(), 5u) << "system info and model query, each challenged, then the upload "
                               "answering the model query's challenge";
  const auto& upload = lines[4];
  EXPECT_EQ(upload["target"], "/cgi-bin/upgrade.cgi");
  EXPECT_EQ(upload["authorized"], true);
  EXPECT_EQ(upload["form"]["filename"], "fw.qzv");
  const std::string body = readFile(dir / "rec" / upload["bodyFile"].get<std::string>());
  EXPECT_EQ(body.size(), upload["bodySize"].get<size_t>());
  EXPECT_TRUE(body.substr(upload["form"]["offset"].get<size_t>(),
                          upload["form"]["size"].get<size_t>()) == image);
  const std::string open = readFile(dir / "rec" / "127.10.4.9.jsonl");
  EXPECT_THAT(open, ::testing::HasSubstr(R"("target":"/cgi-bin/pool_protect.cgi")"));
  fs::remove_all(dir);
}

}  // namespace
