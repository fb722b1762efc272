// The container reader's behaviour that only Linux shows: permission bits
// that bind only an unprivileged process, the system's own error texts, and
// the executable's path from /proc.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "container_writer.hpp"
#include "firmware/container.hpp"
#include "firmware/container_test_support.hpp"
#include "unprivileged_child.hpp"

namespace firmware {
namespace {

namespace fs = std::filesystem;
using namespace container_tests;

const std::string A = pattern(1000, 1);
const std::string Big = pattern(600000, 4);

// The reader never writes, so a container the process may only read is read
// like any other. The child that reads it holds no privileges, since root may
// write a file whatever its mode says.
TEST(ContainerTest, AFileThatMayOnlyBeReadIsRead) {
  auto dir = freshDir();
  for (const auto& folder : {dir.parent_path(), dir}) fs::permissions(folder, fs::perms{0755});
  const auto path = dir / "read-only.qzv";
  fixtures::writeFile(path, build({item("", "A", "M", A), item("", "B", "M", Big)}));
  fs::permissions(path, fs::perms{0444});

  const std::string failure = testing_support::runUnprivileged([&]() -> std::string {
    if (::access(path.c_str(), W_OK) == 0) return "the child may write the file";
    auto container = NewContainer(0, path.string(), "./");
    auto image = container.Extract("", "B", "M");
    if (!image) return image.error().message;
    if (*image != Big) return "wrong image of " + std::to_string(image->size()) + " bytes";
    if (container.openflag() != FlagAppend) return "Openflag " + container.openflag();
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(ContainerTest, OpenAndReadFailuresCarryTheSystemsText) {
  auto dir = freshDir();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.string(), "open " + dir.string() + ": Is a directory"},
      {(dir / "absent" / "x.qzv").string(),
       "open " + (dir / "absent" / "x.qzv").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto container = NewContainer(0, c.path, "");
    auto result = container.Extract("", "B", "M");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(container.openflag(), "");
    EXPECT_FALSE(container.isOpen());
  }

  // Reading the first bytes of the process's own memory fails on Linux: the
  // read error comes back as the system reports it.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  auto container = NewContainer(0, "/proc/self/mem", "");
  auto result = container.Extract("", "B", "M");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "read /proc/self/mem: Input/output error");
}

TEST(ContainerTest, DefaultPathIsBesideTheExecutable) {
  auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(NewContainer(0, "", "./").path(), (exe.parent_path() / "morvel.bin").string());
  EXPECT_EQ(defaultPath(fs::path("/opt/norvyn/norvyn")), "/opt/norvyn/morvel.bin");
  // Without the executable's path the working folder is used.
  EXPECT_EQ(defaultPath(fail("no executable path")), "morvel.bin");
}

}  // namespace
}  // namespace firmware
