#include "cli/arguments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Result<Command> parse(std::vector<std::string> args) { return parseArguments(args); }

TEST(Arguments, ScanForms) {
  auto plain = parse({"scan", "10.0.0.1-9"});
  ASSERT_TRUE(plain);
  const auto& s = std::get<ScanCommand>(*plain);
  EXPECT_EQ(s.ranges, std::vector<std::string>{"10.0.0.1-9"});
  EXPECT_EQ(s.probes, 50u);
  EXPECT_EQ(s.format, Format::table);
  EXPECT_FALSE(s.saved);

  // The saved list alone is enough to scan; with ranges, they come after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan", "--saved"}, {"scan", "a", "--saved"}}) {
    auto saved = parse(args);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(std::get<ScanCommand>(*saved).saved);
    EXPECT_EQ(std::get<ScanCommand>(*saved).ranges.size(), args.size() - 2);
  }

  auto full = parse({"scan", "--probes", "7", "a", "--json", "b"});
  ASSERT_TRUE(full);
  EXPECT_EQ(std::get<ScanCommand>(*full).probes, 7u);
  EXPECT_EQ(std::get<ScanCommand>(*full).format, Format::json);
  EXPECT_EQ(std::get<ScanCommand>(*full).ranges, (std::vector<std::string>{"a", "b"}));
  auto csv = parse({"scan", "--csv", "--probes=256", "a"});
  ASSERT_TRUE(csv);
  EXPECT_EQ(std::get<ScanCommand>(*csv).probes, 256u);
  EXPECT_EQ(std::get<ScanCommand>(*csv).format, Format::csv);
  EXPECT_FALSE(std::get<ScanCommand>(*csv).output);
  auto saved = parse({"scan", "--output", "rows.json", "--json", "a", "--output=C:\\rows.csv"});
  ASSERT_TRUE(saved);
  EXPECT_EQ(std::get<ScanCommand>(*saved).output, "C:\\rows.csv");
}

TEST(Arguments, UpgradeForms) {
  auto least = parse({"upgrade", "--firmware", "fw.qzv", "10.0.0.1"});
  ASSERT_TRUE(least);
  const auto& u = std::get<UpgradeCommand>(*least);
  EXPECT_EQ(u.firmware, "fw.qzv");
  EXPECT_FALSE(u.clearConfig);
  EXPECT_FALSE(u.ipSuffix);
  EXPECT_EQ(u.parallel, 1u);
  EXPECT_FALSE(u.verify);
  EXPECT_EQ(u.targets, std::vector<std::string>{"10.0.0.1"});
  EXPECT_FALSE(u.fromRows);

  auto most = parse({"upgrade", "--firmware=a.auth", "--clear-config", "--parallel", "32",
                     "--verify", "--from", "rows.json", "10.0.0.1", "10.0.0.2"});
  ASSERT_TRUE(most);
  const auto& m = std::get<UpgradeCommand>(*most);
  EXPECT_EQ(m.firmware, "a.auth");
  EXPECT_TRUE(m.clearConfig);
  EXPECT_EQ(m.parallel, 32u);
  EXPECT_EQ(m.verify, 10min);
  EXPECT_EQ(m.fromRows, "rows.json");
  EXPECT_EQ(m.targets.size(), 2u);

  auto rows = parse({"upgrade", "--ip-suffix", "--verify=0.05", "--firmware", "a.qzv",
                     "--from=r.json", "--parallel=1"});
  ASSERT_TRUE(rows);
  EXPECT_TRUE(std::get<UpgradeCommand>(*rows).ipSuffix);
  EXPECT_EQ(std::get<UpgradeCommand>(*rows).verify, 3s);
  EXPECT_TRUE(std::get<UpgradeCommand>(*rows).targets.empty());

  // A pilot is judged by the miners' return: it verifies, with the default
  // limit unless one is given; --rescan goes with it.
  auto pilot = parse({"upgrade", "--firmware", "f.qzv", "--pilot", "2", "--rescan", "b", "--json",
                      "--whole-file", "a"});
  ASSERT_TRUE(pilot) << pilot.error().message;
  const auto& p = std::get<UpgradeCommand>(*pilot);
  EXPECT_EQ(p.pilot, 2u);
  EXPECT_EQ(p.verify, 10min);
  EXPECT_EQ(p.rescan, std::vector<std::string>{"b"});
  EXPECT_TRUE(p.json);
  EXPECT_TRUE(p.wholeFile);
  EXPECT_EQ(std::get<UpgradeCommand>(
                *parse({"upgrade", "--firmware", "f.qzv", "--verify=1", "--pilot=3", "a"}))
                .verify,
            1min);
  EXPECT_FALSE(std::get<UpgradeCommand>(*parse({"upgrade", "--firmware", "f.qzv", "a"})).wholeFile);

  for (auto help : {"help", "--help", "-h"})
    EXPECT_TRUE(std::holds_alternative<HelpCommand>(parse({help}).value())) << help;
  for (auto version : {"--version", "version"})
    EXPECT_TRUE(std::holds_alternative<VersionCommand>(parse({version}).value())) << version;
}

TEST(Arguments, LogOnlyWhenAsked) {
  EXPECT_FALSE(std::get<ScanCommand>(*parse({"scan", "a"})).log);
  EXPECT_FALSE(std::get<UpgradeCommand>(*parse({"upgrade", "--firmware", "f.qzv", "a"})).log);
  EXPECT_EQ(std::get<ScanCommand>(*parse({"scan", "--log", "s.log", "a"})).log, "s.log");
  EXPECT_EQ(std::get<UpgradeCommand>(*parse({"upgrade", "a", "--log=u.log", "--firmware=f.qzv"})).log,
            "u.log");
  EXPECT_EQ(parse({"scan", "a", "--log"}).error().message, "--log needs a value");
}

TEST(Arguments, MistakesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "name a command: scan or upgrade"},
      {{"probe"}, "unknown command \"probe\""},
      {{"scan"}, "scan: name at least one range"},
      {{"scan", "--json", "--csv", "a"}, "scan: --json and --csv exclude each other"},
      {{"scan", "--probes", "0", "a"}, "--probes takes a whole number from 1 to 256, not \"0\""},
      {{"scan", "--probes=257", "a"}, "--probes takes a whole number from 1 to 256, not \"257\""},
      {{"scan", "--probes", "x", "a"}, "--probes takes a whole number from 1 to 256, not \"x\""},
      {{"scan", "a", "--probes"}, "--probes needs a value"},
      {{"scan", "--tsv", "a"}, "scan: unknown option --tsv"},
      {{"scan", "a", "--output"}, "--output needs a value"},
      {{"scan", "--output=", "a"}, "--output needs a file name"},
      {{"upgrade", "10.0.0.1"}, "upgrade: --firmware FILE is required"},
      {{"upgrade", "--firmware", "f.qzv"},
       "upgrade: name at least one target, or rows with --from"},
      {{"upgrade", "--firmware"}, "--firmware needs a value"},
      {{"upgrade", "--firmware", "f.qzv", "--parallel", "0", "a"},
       "--parallel takes a whole number from 1 to 32, not \"0\""},
      {{"upgrade", "--firmware", "f.qzv", "--parallel", "33", "a"},
       "--parallel takes a whole number from 1 to 32, not \"33\""},
      {{"upgrade", "--firmware", "f.qzv", "--parallel=-1", "a"},
       "--parallel takes a whole number from 1 to 32, not \"-1\""},
      {{"upgrade", "--firmware", "f.qzv", "--parallel=2.5", "a"},
       "--parallel takes a whole number from 1 to 32, not \"2.5\""},
      {{"upgrade", "--firmware", "f.qzv", "--verify=0", "a"},
       "--verify takes minutes above 0 and up to 1440, not \"0\""},
      {{"upgrade", "--firmware", "f.qzv", "--verify=", "a"},
       "--verify takes minutes above 0 and up to 1440, not \"\""},
      {{"upgrade", "--firmware", "f.qzv", "--verify=nan", "a"},
       "--verify takes minutes above 0 and up to 1440, not \"nan\""},
      {{"upgrade", "--firmware", "f.qzv", "--verify=1441", "a"},
       "--verify takes minutes above 0 and up to 1440, not \"1441\""},
      {{"upgrade", "--firmware", "f.qzv", "--clear-config", "--ip-suffix", "a"},
       "upgrade: --ip-suffix needs the configuration kept (drop --clear-config)"},
      {{"upgrade", "--firmware", "f.qzv", "--force", "a"}, "upgrade: unknown option --force"},
      {{"upgrade", "--firmware", "f.qzv", "--rescan", "b", "a"},
       "upgrade: --rescan needs verification (--verify or --pilot)"},
  };
  for (const Case& c : cases) {
    auto got = parseArguments(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    ASSERT_FALSE(got) << joined;
    EXPECT_EQ(got.error().message, c.message) << joined;
  }
}

TEST(Arguments, FirmwareFileMustBeAReadableFileWithAFirmwareName) {
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("norvyn-cli-args-" + std::to_string(random()));
  fs::create_directories(dir / "folder.qzv");
  std::ofstream(dir / "fw.qzv") << "x";
  std::ofstream(dir / "pools.auth.bak") << "x";
  std::ofstream(dir / "FW.QZV") << "x";
  std::ofstream(dir / "fw.bin") << "x";
  const auto at = [&](const char* name) { return (dir / name).string(); };

  EXPECT_TRUE(checkFirmwareFile(at("fw.qzv")));
  EXPECT_TRUE(checkFirmwareFile(at("pools.auth.bak")));
  EXPECT_TRUE(checkFirmwareFile(at("FW.QZV")));  // as the window's list offers it
  struct Case {
    std::string path, message;
  };
  const std::vector<Case> cases = {
      {at("fw.bin"), ": its name must contain .qzv or .auth"},
      {at("missing.qzv"), ": No such file or directory"},
      {at("folder.qzv"), ": not a regular file"},
  };
  for (const Case& c : cases) {
    auto got = checkFirmwareFile(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message, "firmware file " + c.path + c.message);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cli
