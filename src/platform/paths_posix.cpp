#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/environment.hpp"

namespace platform {

Result<std::filesystem::path> executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

std::filesystem::path systemTempDir() {
  auto dir = getEnv("TMPDIR");
  if (dir && !dir->empty()) return *dir;
  return "/tmp";
}

Result<std::filesystem::path> localStateDir() {
  // A relative XDG_STATE_HOME is invalid by the base-directory rules and is
  // ignored, as HOME's default then applies.
  auto state = getEnv("XDG_STATE_HOME");
  if (state && !state->empty() && state->front() == '/') {
    return std::filesystem::path(*state) / "norvyn";
  }
  auto home = getEnv("HOME");
  if (!home || home->empty()) return fail("neither XDG_STATE_HOME nor HOME is set");
  return std::filesystem::path(*home) / ".local" / "state" / "norvyn";
}

Result<std::filesystem::path> makeUniqueDir(const std::filesystem::path& parent,
                                            const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto path = parent / (prefix + std::to_string(random() % 10000000000ULL));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail("mkdir " + path.string() + ": " + std::strerror(errno));
  }
  return fail("mkdir " + (parent / prefix).string() + "*: too many attempts");
}

PathState pathState(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return PathState::exists;
  return (errno == ENOENT || errno == ENOTDIR) ? PathState::absent : PathState::unknown;
}

bool runningAsAdministrator() { return ::geteuid() == 0; }

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace platform
